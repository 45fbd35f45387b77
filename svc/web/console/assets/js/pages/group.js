// 群发 (operators): one sign's programs to the signs checked, by zone or one
// by one, in up to 10 cycles (each repeats the signs that failed). While it
// runs: the bar, the cycle captions, and each sign's outcome as its log
// entry comes in; at the end the final message with the failed signs named.
import {field, h, replace, select} from "../dom.js";
import {JobView, followJob} from "../jobs.js";
import {Fleet, NODE_OFFLINE, signFromApi, stateBadge} from "./fleet-model.js";

const zoneTitle = (zone, name) =>
    zone === null ? "未分区" : (name ? `区域${zone} · ${name}` : `区域${zone}`);

export function mount(main, {api, events}) {
    const status = h("div", {id: "group-status"});
    const source = select([], {id: "group-source"});
    const cycles = h("input", {type: "number", id: "group-cycles", min: 1, max: 10, value: "1",
                               required: true});
    const targets = h("div", {class: "group-targets", id: "group-targets"});
    const chosenCount = h("span", {id: "group-chosen", "aria-live": "polite"});
    const error = h("p", {class: "error", role: "alert", id: "group-error", hidden: true});
    const start = h("button", {type: "submit", class: "primary", id: "group-start",
                               "data-write": true}, "开始群发");
    const job = new JobView("group-job");
    const captions = h("ol", {class: "captions", id: "group-captions"});
    const progressRows = h("tbody", {id: "group-rows"});
    const outcome = h("p", {id: "group-outcome", role: "status"});
    const progress = h("section", {class: "panel", id: "group-progress", hidden: true,
                                   "aria-labelledby": "group-progress-title"},
                       h("h2", {id: "group-progress-title"}, "群发进度"), job.element, captions,
                       h("div", {class: "table-wrap"},
                         h("table", {class: "grid compact", id: "group-table"},
                           h("caption", {class: "sr-only"}, "各大屏的群发结果"),
                           h("thead", {}, h("tr", {}, h("th", {scope: "col"}, "大屏"),
                                            h("th", {scope: "col"}, "结果"))),
                           progressRows)),
                       outcome);
    let boxes = [];        // [{box, sign}]
    let following = null;  // the job followed
    let offLog = null;

    function showOnline(dot, sign) {
        const badge = stateBadge(sign);
        dot.className = `dot ${badge.kind}`;
        dot.title = badge.text;
    }

    function countChosen() {
        const n = boxes.filter((b) => b.box.checked).length;
        chosenCount.textContent = `已选 ${n} 块`;
        for (const zoneBox of targets.querySelectorAll(".zone-box")) {
            const inZone = boxes.filter((b) => b.zoneBox === zoneBox);
            const checked = inZone.filter((b) => b.box.checked).length;
            zoneBox.checked = checked === inZone.length && checked > 0;
            zoneBox.indeterminate = checked > 0 && checked < inZone.length;
        }
    }

    function showSigns(fleet) {
        replace(source, [...fleet.signs.values()].map((s) =>
            h("option", {value: s.name}, `${s.name}（${zoneTitle(s.zone, s.zoneName)}）`)));
        boxes = [];
        const groups = fleet.zones().map(({zone, name}) => {
            const zoneBox = h("input", {type: "checkbox", class: "zone-box",
                                        "data-zone": zone ?? ""});
            const signs = [...fleet.signs.values()].filter((s) => s.zone === zone);
            const items = signs.map((sign) => {
                const box = h("input", {type: "checkbox", class: "sign-box", value: sign.name,
                                        "data-sign": sign.name});
                box.addEventListener("change", countChosen);
                boxes.push({box, sign, zoneBox});
                const dot = h("span", {class: "dot", "data-sign": sign.name,
                                       "data-node": sign.node});
                showOnline(dot, sign);
                return h("li", {}, h("label", {class: "check"}, box, sign.name, dot));
            });
            zoneBox.addEventListener("change", () => {
                for (const b of boxes) if (b.zoneBox === zoneBox) b.box.checked = zoneBox.checked;
                countChosen();
            });
            return h("fieldset", {class: "zone-group"},
                     h("legend", {}, h("label", {class: "check"}, zoneBox,
                                       `${zoneTitle(zone, name)}（全选）`)),
                     h("ul", {class: "checks"}, items));
        });
        replace(targets, groups);
        countChosen();
    }

    async function load() {
        try {
            const {signs} = await api.get("/signs");
            showSigns(new Fleet(signs.map(signFromApi)));
        } catch (e) {
            replace(status, h("p", {class: "error", role: "alert"}, e.message));
        }
    }

    // Each sign's row; its log entries of this group send fill it.
    function showRows(names, startedMs) {
        const rows = new Map();
        replace(progressRows, names.map((name) => {
            const state = h("td", {class: "pending"}, "等待");
            const row = h("tr", {"data-sign": name}, h("th", {scope: "row"}, name), state);
            rows.set(name, {row, state, rounds: 0});
            return row;
        }));
        offLog?.();
        offLog = events.on("log", (entry) => {
            const item = rows.get(entry.sign);
            if (!item || entry.operation !== "group-send" || entry.timeMs < startedMs) return;
            item.rounds += 1;
            const ok = entry.result === 0;
            item.row.dataset.result = ok ? "sent" : "failed";
            item.state.className = ok ? "ok" : "failed";
            item.state.textContent = `第${item.rounds}轮：` +
                                     (ok ? "成功" : `失败（${entry.message || entry.result}）`);
        });
        return rows;
    }

    const form = h("form", {class: "panel group-form", id: "group-form",
                            "aria-label": "群发设置", novalidate: true},
                   h("div", {class: "row-fields"}, field("源大屏（发送它的节目）", source),
                     field("循环次数", cycles, "1到10次，失败的大屏在下一次重发")),
                   h("h2", {}, "目标大屏 ", chosenCount), targets, error,
                   h("div", {class: "actions"}, start));
    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        error.hidden = true;
        const names = boxes.filter((b) => b.box.checked).map((b) => b.sign.name);
        const rounds = Number(cycles.value);
        if (!names.length) {
            error.textContent = "请选择目标大屏";
            error.hidden = false;
            return;
        }
        if (!Number.isInteger(rounds) || rounds < 1 || rounds > 10) {
            error.textContent = "循环次数须为1到10";
            error.hidden = false;
            return;
        }
        start.disabled = true;
        progress.hidden = false;
        replace(captions);
        replace(outcome);
        outcome.className = "";
        job.start("正在群发…");
        const rows = showRows(names, Date.now() - 2000);
        try {
            const accepted = await api.post("/group-send", {source: source.value,
                                                            targets: names, cycles: rounds});
            following?.stop();
            // Signs of another node: the job runs there and is followed there.
            following = followJob(api, events, accepted, (j) => {
                job.show(j);
                const caption = j.progress?.caption;
                if (caption && captions.lastChild?.textContent !== caption)
                    captions.append(h("li", {}, caption));
            });
            const ended = await following.done;
            const summary = ended.result ?? {};
            // Every cycle's caption: a fast cycle's may have been passed over
            // by the progress events, never by the result.
            if (Array.isArray(summary.repeats))
                replace(captions, summary.repeats.map((c) => h("li", {}, c)));
            for (const name of summary.sent ?? []) {
                const item = rows.get(name);
                if (item && item.row.dataset.result !== "sent") {
                    item.row.dataset.result = "sent";
                    item.state.className = "ok";
                    item.state.textContent = "成功";
                }
            }
            for (const name of summary.failed ?? []) {
                const item = rows.get(name);
                if (item) {
                    item.row.dataset.result = "failed";
                    item.state.className = "failed";
                    if (!item.rounds) item.state.textContent = "失败";
                }
            }
            const failed = summary.failed ?? [];
            outcome.className = failed.length || ended.state !== "succeeded" ? "failed" : "ok";
            outcome.textContent = failed.length
                ? `失败的大屏：${failed.join("、")}` : (ended.message || "全部下发成功");
        } catch (e) {
            job.end(e.message, false);
        } finally {
            start.disabled = false;
        }
    });

    replace(main, h("h1", {}, "群发"), status, form, progress);
    // The targets' online dots follow the monitor.
    const offOnline = events.on("online", (change) => {
        for (const dot of targets.querySelectorAll(".dot")) {
            if (dot.dataset.sign !== change.sign) continue;
            if (change.node && dot.dataset.node && dot.dataset.node !== change.node) continue;
            showOnline(dot, {state: change.state ?? (change.online ? 1 : 0)});
        }
    });
    const offNode = events.on("node", (change) => {
        if (typeof change?.node !== "string") return;
        if (change.online !== false) {
            refreshDots();  // the choice made so far stays
            return;
        }
        for (const dot of targets.querySelectorAll(".dot"))
            if (dot.dataset.node === change.node) showOnline(dot, {state: NODE_OFFLINE});
    });
    async function refreshDots() {
        try {
            const {signs} = await api.get("/signs");
            const states = new Map(signs.map(signFromApi).map((s) => [`${s.node}|${s.name}`, s]));
            for (const dot of targets.querySelectorAll(".dot")) {
                const sign = states.get(`${dot.dataset.node ?? null}|${dot.dataset.sign}`);
                if (sign) showOnline(dot, sign);
            }
        } catch {
            // The dots stay as they were; the next change tells.
        }
    }
    load();
    return () => {
        following?.stop();
        offLog?.();
        offOnline();
        offNode();
    };
}
