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

// One sign of GET /api/v1/signs as the console keeps it.
export function signFromApi(s) {
    const state = numberOrNull(s.state);
    return {
        name: String(s.name ?? ""),
        zone: numberOrNull(s.zone),
        zoneName: String(s.zoneName ?? ""),
        crossing: numberOrNull(s.crossing),
        // 0 offline, 1 online, 2 online (its blocks fetched through a server)
        state: state ?? (s.online ? 1 : 0),
        changedMs: timeMs(s.changed ?? null),
        width: numberOrNull(s.width),
        height: numberOrNull(s.height),
        programs: numberOrNull(s.programs),
    };
}

// A sign is known by its zone and crossing (its controller's address);
// by its name when it has none.
export function signKey({zone, crossing, name}) {
    return zone !== null && crossing !== null ? `${zone}/${crossing}` : `name:${name}`;
}

export const isOnline = (sign) => sign.state !== 0;

const collator = new Intl.Collator("zh-CN", {numeric: true});

function bySite(a, b) {
    return (a.zone ?? 1e9) - (b.zone ?? 1e9) || (a.crossing ?? 1e9) - (b.crossing ?? 1e9) ||
           collator.compare(a.name, b.name);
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
    find({zone = null, crossing = null, sign: name = ""}) {
        if (zone !== null && crossing !== null) {
            const byAddress = this.signs.get(`${zone}/${crossing}`);
            if (byAddress) return byAddress;
        }
        for (const sign of this.signs.values()) if (sign.name === name) return sign;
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

    static counts(signs) {
        let online = 0;
        for (const sign of signs) if (isOnline(sign)) online += 1;
        return {online, offline: signs.length - online, total: signs.length};
    }
}
