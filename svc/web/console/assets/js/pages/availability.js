// 可用率: a day of each sign as the monitors saw it: a timeline from 0:00 to
// 24:00 (online, offline, unknown), the availability (online share of the
// known time) and the three totals. Today's view follows the online events
// and the clock.
import {append, field, h, replace} from "../dom.js";
import * as format from "../format.js";

const DAY_MS = 24 * 3600 * 1000;
const STATE_TEXT = {online: "在线", offline: "离线", unknown: "未知"};
const REFRESH_MS = 60000;

// The segments of a timeline placed on a day that starts at `startMs`:
// [{state, left, width (percent of the day), fromMs, toMs}], cut to the day.
export function placeSegments(segments, startMs) {
    const placed = [];
    for (const s of segments) {
        const from = Math.max(s.fromMs, startMs);
        const to = Math.min(s.toMs, startMs + DAY_MS);
        if (to <= from) continue;
        placed.push({state: s.state, fromMs: from, toMs: to,
                     left: (100 * (from - startMs)) / DAY_MS,
                     width: (100 * (to - from)) / DAY_MS});
    }
    return placed;
}

function timeline(sign, startMs) {
    const placed = placeSegments(sign.segments, startMs);
    const summary = placed.length
        ? placed.map((s) => `${format.clock(s.fromMs)}至${endClock(s.toMs, startMs)}` +
                            STATE_TEXT[s.state]).join("，")
        : "没有记录";
    return h("div", {class: "timeline", role: "img",
                     "aria-label": `${sign.sign}的时间轴：${summary}`},
             placed.map((s) => h("span", {
                 class: `segment ${s.state}`,
                 "data-state": s.state,
                 "data-left": s.left.toFixed(3),
                 "data-width": s.width.toFixed(3),
                 title: `${format.clock(s.fromMs)}–${endClock(s.toMs, startMs)} ` +
                        STATE_TEXT[s.state],
             })));
}

// "24:00" for the end of the day rather than the next day's "00:00".
function endClock(ms, startMs) {
    return ms >= startMs + DAY_MS ? "24:00" : format.clock(ms);
}

function axis() {
    return h("div", {class: "axis", "aria-hidden": "true"},
             [0, 3, 6, 9, 12, 15, 18, 21, 24].map((hour) =>
                 h("span", {"data-left": ((100 * hour) / 24).toFixed(3)}, `${hour}`)));
}

// Positions come in data attributes and are set here as styles: the page's
// policy allows no inline style attributes.
function position(container) {
    for (const element of container.querySelectorAll("[data-left]")) {
        element.style.left = `${element.dataset.left}%`;
        if (element.dataset.width) element.style.width = `${element.dataset.width}%`;
    }
}

export function mount(main, {api, events}) {
    const date = h("input", {type: "date", id: "availability-day", required: true,
                             value: format.today(), max: format.today()});
    const error = h("p", {class: "error", role: "alert", id: "availability-error",
                          hidden: true});
    const body = h("tbody", {id: "availability-rows"});
    const table = h("table", {class: "grid availability", id: "availability-table",
                              "aria-busy": "false"});
    const status = h("p", {class: "muted", id: "availability-status", "aria-live": "polite"});
    let loading = null;
    let reloadTimer = null;

    async function load() {
        const day = date.value;
        if (!day) return;
        const controller = new AbortController();
        loading?.abort();
        loading = controller;
        table.setAttribute("aria-busy", "true");
        error.hidden = true;
        try {
            const result = await api.get("/availability", {day}, {signal: controller.signal});
            const startMs = result.signs.find((s) => s.segments.length)?.segments[0].fromMs ??
                            format.dayStart(result.day);
            replace(body, result.signs.length
                ? result.signs.map((s) => h("tr", {"data-sign": s.sign},
                    h("th", {scope: "row"}, s.sign),
                    h("td", {class: "num percent"}, format.percent(s.percent)),
                    h("td", {class: "timeline-cell"}, timeline(s, startMs)),
                    h("td", {class: "num nowrap"}, format.duration(s.onlineMs)),
                    h("td", {class: "num nowrap"}, format.duration(s.offlineMs)),
                    h("td", {class: "num nowrap wide-only"}, format.duration(s.unknownMs))))
                : h("tr", {}, h("td", {colspan: 6, class: "empty"}, "这一天没有大屏的记录")));
            position(body);
            status.textContent = `${result.day}，共 ${result.signs.length} 块大屏` +
                                 (day === format.today() ? `，更新于 ${format.clock(Date.now())}`
                                                         : "");
        } catch (e) {
            if (e.name === "AbortError") return;
            error.textContent = e.message;
            error.hidden = false;
        } finally {
            if (loading === controller) {
                loading = null;
                table.setAttribute("aria-busy", "false");
            }
        }
    }

    function reloadSoon(delay) {
        clearTimeout(reloadTimer);
        reloadTimer = setTimeout(load, delay);
    }

    function shift(days) {
        const next = format.addDays(date.value || format.today(), days);
        if (next > format.today()) return;
        date.value = next;
        load();
    }

    const axisHead = axis();
    const form = h("form", {class: "filters", "aria-label": "日期"},
                   field("日期", date),
                   h("div", {class: "actions"},
                     h("button", {type: "button", id: "availability-previous",
                                  onclick: () => shift(-1)}, "前一天"),
                     h("button", {type: "button", id: "availability-next",
                                  onclick: () => shift(1)}, "后一天"),
                     h("button", {type: "button", id: "availability-today",
                                  onclick: () => { date.value = format.today(); load(); }},
                       "今天")));
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        load();
    });
    date.addEventListener("change", load);

    replace(main, h("h1", {}, "可用率"), form,
            h("ul", {class: "legend", "aria-label": "图例"},
              ["online", "offline", "unknown"].map((s) =>
                  h("li", {}, h("span", {class: `swatch ${s}`}), STATE_TEXT[s]))),
            error, status,
            h("div", {class: "table-wrap"},
              append(table,
                h("caption", {class: "sr-only"}, "各大屏一天的在线情况"),
                h("thead", {}, h("tr", {},
                  h("th", {scope: "col"}, "大屏"), h("th", {scope: "col"}, "可用率"),
                  h("th", {scope: "col", class: "timeline-cell"},
                    h("span", {class: "sr-only"}, "时间轴"), axisHead),
                  h("th", {scope: "col"}, "在线"), h("th", {scope: "col"}, "离线"),
                  h("th", {scope: "col", class: "wide-only"}, "未知"))),
                body)));
    position(axisHead);

    const viewingToday = () => date.value === format.today();
    const offOnline = events.on("online", () => {
        if (viewingToday()) reloadSoon(500);
    });
    const offOpen = events.on("open", ({reconnected}) => {
        if (reconnected && viewingToday()) reloadSoon(0);
    });
    // Today's timelines grow with the clock.
    const clock = setInterval(() => {
        if (viewingToday()) load();
    }, REFRESH_MS);
    load();
    return () => {
        offOnline();
        offOpen();
        clearInterval(clock);
        clearTimeout(reloadTimer);
        loading?.abort();
    };
}
