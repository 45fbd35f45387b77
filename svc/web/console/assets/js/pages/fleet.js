// 大屏: the zones and their signs with their online state as it changes
// (from the event stream), the last change, the screen size and the number
// of programs; counts online and offline; filter by zone, search by name.
// In a fleet of glowd nodes each sign shows its node, and the signs of a
// node that is away show as such (节点离线), counted apart from offline.
import {field, h, replace, select} from "../dom.js";
import {dateTime} from "../format.js";
import {Fleet, signFromApi, signKey, stateBadge} from "./fleet-model.js";

function zoneTitle(zone, name) {
    if (zone === null) return "未分区";
    return name ? `区域${zone} · ${name}` : `区域${zone}`;
}

function countsText({online, offline, nodeOffline, total}) {
    const away = nodeOffline > 0 ? ` · 节点离线 ${nodeOffline}` : "";
    return `在线 ${online} · 离线 ${offline}${away} · 共 ${total}`;
}

// The fleet drawn: a section per zone, a card per sign. Cards are kept by
// sign, so that an online change touches one card and a filter only hides.
export class FleetView {
    constructor(root) {
        this.root = root;
        this.fleet = null;
        this.cards = new Map();     // key -> {card, sign}
        this.sections = new Map();  // zone -> {section, counts, signs}
        this.zone = select([["", "全部区域"]], {id: "fleet-zone"});
        this.search = h("input", {type: "search", id: "fleet-search", maxlength: 64,
                                  placeholder: "输入名称的一部分"});
        this.counts = h("p", {class: "counts", id: "fleet-counts", "aria-live": "polite"});
        this.list = h("div", {class: "fleet", id: "fleet-list"});
        this.none = h("p", {class: "empty", id: "fleet-none", hidden: true},
                      "没有符合条件的大屏");
        this.zone.addEventListener("change", () => this.filter());
        this.search.addEventListener("input", () => this.filter());
        replace(root,
                h("form", {class: "filters", role: "search", "aria-label": "筛选大屏",
                           onsubmit: (e) => e.preventDefault()},
                  field("区域", this.zone), field("搜索大屏", this.search)),
                this.counts, this.list, this.none);
    }

    selection() {
        return {zone: this.zone.value === "" ? null : Number(this.zone.value),
                query: this.search.value};
    }

    show(fleet) {
        this.fleet = fleet;
        const chosen = this.zone.value;
        replace(this.zone, h("option", {value: ""}, "全部区域"),
                fleet.zones().filter((z) => z.zone !== null).map((z) =>
                    h("option", {value: String(z.zone)}, zoneTitle(z.zone, z.name))));
        this.zone.value = [...this.zone.options].some((o) => o.value === chosen) ? chosen : "";
        this.cards.clear();
        this.sections.clear();
        const fragment = document.createDocumentFragment();
        for (const sign of fleet.signs.values()) {
            let part = this.sections.get(sign.zone);
            if (!part) {
                const heading = h("h2", {}, zoneTitle(sign.zone, sign.zoneName));
                const counts = h("span", {class: "zone-counts"});
                const cards = h("ul", {class: "cards"});
                part = {section: h("section", {class: "zone", "data-zone": sign.zone ?? "",
                                               "aria-label": zoneTitle(sign.zone, sign.zoneName)},
                                   h("div", {class: "zone-head"}, heading, counts), cards),
                        counts, cards, signs: []};
                this.sections.set(sign.zone, part);
                fragment.append(part.section);
            }
            part.signs.push(sign);
            const card = h("li", {class: "card", "data-sign": sign.name});
            this.fill(card, sign);
            part.cards.append(card);
            this.cards.set(signKey(sign), {card, sign});
        }
        replace(this.list, fragment);
        this.filter();
    }

    fill(card, sign) {
        const badge = stateBadge(sign);
        for (const kind of ["online", "offline", "node-offline"])
            card.classList.toggle(kind, kind === badge.kind);
        card.dataset.state = String(sign.state);
        if (sign.node) card.dataset.node = sign.node;
        const size = sign.width !== null && sign.height !== null
            ? `${sign.width} × ${sign.height}` : "—";
        replace(card,
                h("div", {class: "card-head"},
                  h("h3", {class: "sign-name"},
                    h("a", {href: `#/sign/${encodeURIComponent(sign.name)}`}, sign.name)),
                  h("span", {class: `badge ${badge.kind}`,
                             title: sign.state === 2 ? "经服务器在线"
                                 : badge.kind === "node-offline" ? "节点离线，大屏状态未知" : null},
                    badge.text)),
                h("dl", {},
                  sign.node ? [h("dt", {}, "节点"), h("dd", {class: "node"}, sign.node)] : null,
                  h("dt", {}, "路口号"), h("dd", {}, sign.crossing ?? "—"),
                  h("dt", {}, "屏幕"), h("dd", {}, size),
                  h("dt", {}, "节目"), h("dd", {}, sign.programs ?? "—"),
                  h("dt", {}, "最后变化"), h("dd", {class: "changed"}, dateTime(sign.changedMs))));
    }

    // Online changes of signs (one, or a node's signs at once).
    update(...signs) {
        for (const sign of signs) {
            const entry = this.cards.get(signKey(sign));
            if (entry) this.fill(entry.card, sign);
        }
        this.recount();
    }

    filter() {
        if (!this.fleet) return;
        const selection = this.selection();
        for (const {card, sign} of this.cards.values()) {
            card.hidden = !Fleet.matches(sign, selection);
        }
        this.recount();
    }

    recount() {
        const selection = this.selection();
        let shown = 0;
        for (const part of this.sections.values()) {
            const chosen = part.signs.filter((s) => Fleet.matches(s, selection));
            part.section.hidden = chosen.length === 0;
            part.counts.textContent = countsText(Fleet.counts(chosen));
            shown += chosen.length;
        }
        const chosen = this.fleet.select(selection);
        const all = this.fleet.signs.size;
        this.counts.textContent = countsText(Fleet.counts(chosen)) +
                                  (chosen.length < all ? `（全部 ${all} 块）` : "");
        this.none.hidden = shown > 0;
    }
}

export function mount(main, {api, events}) {
    const status = h("div", {id: "fleet-status"});
    const body = h("div", {id: "fleet"});
    replace(main, h("h1", {}, "大屏"), status, body);
    let view = null;
    let fleet = null;
    let loading = null;
    let reloadTimer = null;
    let measured = false;
    const mountedMs = performance.now();

    // When the first list is drawn and the browser is free again (the frame
    // after it painted): the page's time to interactive, for measuring.
    function markInteractive() {
        if (measured) return;
        measured = true;
        requestAnimationFrame(() => setTimeout(() => {
            const now = performance.now();
            performance.measure("fleet-drawn", {start: mountedMs, end: now});
            performance.measure("fleet-interactive", {start: 0, end: now});
        }));
    }

    async function load() {
        const controller = new AbortController();
        loading?.abort();
        loading = controller;
        try {
            const answer = await api.get("/signs", undefined, {signal: controller.signal});
            const list = Array.isArray(answer) ? answer : answer.signs ?? [];
            fleet = new Fleet(list.map(signFromApi));
            view ??= new FleetView(body);
            view.show(fleet);
            replace(status);
            markInteractive();
        } catch (e) {
            if (e.name === "AbortError") return;
            replace(status, h("p", {class: "error", role: "alert"}, e.message));
        } finally {
            if (loading === controller) loading = null;
        }
    }

    const offOnline = events.on("online", (change) => {
        if (!fleet) return;
        const sign = fleet.apply(change);
        if (sign) {
            view.update(sign);
        } else {
            // A sign the list does not have: the registry changed.
            clearTimeout(reloadTimer);
            reloadTimer = setTimeout(load, 500);
        }
    });
    // A logged change of a sign (content, a transfer, the registry) may
    // change its programs or size: the list anew, once things settle.
    // A node away: its signs at once; a node back: the list anew, with
    // its signs' states as they are now.
    const offNode = events.on("node", (change) => {
        if (!fleet || typeof change?.node !== "string") return;
        if (change.online === false) {
            const changed = fleet.nodeOffline(change.node);
            if (changed.length) view.update(...changed);
        } else {
            clearTimeout(reloadTimer);
            reloadTimer = setTimeout(load, 200);
        }
    });
    const offLog = events.on("log", (entry) => {
        if (!fleet || !entry?.sign) return;
        clearTimeout(reloadTimer);
        reloadTimer = setTimeout(load, 1000);
    });
    const offOpen = events.on("open", ({reconnected}) => {
        if (reconnected) load();
    });
    load();
    return () => {
        offOnline();
        offNode();
        offLog();
        offOpen();
        clearTimeout(reloadTimer);
        loading?.abort();
    };
}
