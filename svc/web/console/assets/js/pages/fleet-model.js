// The fleet as the console keeps it: every sign with its online state, the
// zones, the selection by zone and name, and the online events applied as
// they come. No page here: the fleet page draws what this holds.

function numberOrNull(value) {
    return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function timeMs(value) {
    if (typeof value === "number") return value;
    if (typeof value === "string" && value) {
        const ms = Date.parse(value);
        return Number.isNaN(ms) ? null : ms;
    }
    return null;
}

// The states of a sign as glowd lists them. NODE_OFFLINE: the node that
// serves the sign is away (a fleet), so the sign's own state is unknown; it
// is neither online nor offline.
export const OFFLINE = 0;
export const NODE_OFFLINE = 3;

// One sign of GET /api/v1/signs as the console keeps it.
export function signFromApi(s) {
    const state = numberOrNull(s.state);
    return {
        name: String(s.name ?? ""),
        // The fleet node serving the sign; null on a single glowd.
        node: typeof s.node === "string" && s.node ? s.node : null,
        zone: numberOrNull(s.zone),
        zoneName: String(s.zoneName ?? ""),
        crossing: numberOrNull(s.crossing),
        // 0 offline, 1 online, 2 online (its blocks fetched through a server)
        // 3 node offline (a fleet)
        state: s.nodeOffline === true ? NODE_OFFLINE : state ?? (s.online ? 1 : 0),
        changedMs: timeMs(s.changed ?? null),
        width: numberOrNull(s.width),
        height: numberOrNull(s.height),
        programs: numberOrNull(s.programs),
    };
}

// A sign is known by its node and its zone and crossing (its controller's
// address, which two nodes' registries may both use); by its name when it
// has no address.
export function signKey({node = null, zone, crossing, name}) {
    const at = zone !== null && crossing !== null ? `${zone}/${crossing}` : `name:${name}`;
    return node ? `${node}|${at}` : at;
}

export const isNodeOffline = (sign) => sign.state === NODE_OFFLINE;
export const isOnline = (sign) => sign.state !== OFFLINE && !isNodeOffline(sign);

// The badge of a state: its text and class.
export function stateBadge(sign) {
    if (isNodeOffline(sign)) return {text: "节点离线", kind: "node-offline"};
    return isOnline(sign) ? {text: "在线", kind: "online"} : {text: "离线", kind: "offline"};
}

// Whether an event of `node` (absent on a single glowd) is about a sign of
// that node.
export const sameNode = (sign, node) => !node || !sign.node || sign.node === node;

const collator = new Intl.Collator("zh-CN", {numeric: true});

function bySite(a, b) {
    return (a.zone ?? 1e9) - (b.zone ?? 1e9) || (a.crossing ?? 1e9) - (b.crossing ?? 1e9) ||
           collator.compare(a.name, b.name) || collator.compare(a.node ?? "", b.node ?? "");
}

export class Fleet {
    constructor(signs) {
        this.signs = new Map();
        for (const sign of [...signs].sort(bySite)) this.signs.set(signKey(sign), sign);
    }

    // [{zone, name}] in zone order (a sign with no zone is under null).
    zones() {
        const zones = new Map();
        for (const sign of this.signs.values()) {
            if (!zones.has(sign.zone)) zones.set(sign.zone, {zone: sign.zone, name: sign.zoneName});
        }
        return [...zones.values()];
    }

    // The sign an online event names, or null.
    find({node = null, zone = null, crossing = null, sign: name = ""}) {
        if (zone !== null && crossing !== null) {
            const byAddress = this.signs.get(signKey({node, zone, crossing, name}));
            if (byAddress) return byAddress;
        }
        for (const sign of this.signs.values())
            if (sign.name === name && sameNode(sign, node)) return sign;
        return null;
    }

    // Applies an "online" event: the sign it changed, or null when the
    // fleet has no such sign (the list is out of date).
    apply(event) {
        const sign = this.find(event);
        if (!sign) return null;
        sign.state = numberOrNull(event.state) ?? (event.online ? 1 : 0);
        sign.changedMs = timeMs(event.time) ?? Date.now();
        return sign;
    }

    // Applies a "node" event that a node went offline: its signs, now of
    // unknown state. A node back online has its signs listed anew instead
    // (their states are its own again).
    nodeOffline(node) {
        const changed = [];
        for (const sign of this.signs.values()) {
            if (sign.node !== node || isNodeOffline(sign)) continue;
            sign.state = NODE_OFFLINE;
            changed.push(sign);
        }
        return changed;
    }

    // Whether a sign is in the selection: `zone` (a number, or null for
    // every zone) and `query` (a part of the name, any case).
    static matches(sign, {zone = null, query = ""}) {
        if (zone !== null && sign.zone !== zone) return false;
        const q = query.trim().toLocaleLowerCase();
        return !q || sign.name.toLocaleLowerCase().includes(q);
    }

    select(filter) {
        return [...this.signs.values()].filter((s) => Fleet.matches(s, filter));
    }

    // Signs of an offline node are counted apart: they are not known to
    // be offline.
    static counts(signs) {
        let online = 0;
        let nodeOffline = 0;
        for (const sign of signs) {
            if (isNodeOffline(sign)) nodeOffline += 1;
            else if (isOnline(sign)) online += 1;
        }
        return {online, offline: signs.length - online - nodeOffline, nodeOffline,
                total: signs.length};
    }
}
