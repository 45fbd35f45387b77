// 操作日志: the operation log of glowdesk, glowctl and glowd, newest first,
// with the log's filters, pages and the CSV export; entries logged while the
// page is open come in live.
import {saveFile} from "../api.js";
import {append, field, h, replace, select} from "../dom.js";
import {dateTime} from "../format.js";

const PAGE_SIZES = [50, 100, 200];

export function mount(main, {api, events, vocabulary, notify}) {
    const since = h("input", {type: "date", id: "log-since", name: "since"});
    const until = h("input", {type: "date", id: "log-until", name: "until"});
    const sign = h("input", {type: "search", id: "log-sign", name: "sign", maxlength: 64,
                             placeholder: "完整名称"});
    const zone = h("input", {type: "number", id: "log-zone", name: "zone", min: 0, max: 255,
                             inputmode: "numeric"});
    const operation = select([["", "全部操作"],
                              ...vocabulary.operations.map((o) => [o.key, o.label])],
                             {id: "log-operation", name: "operation"});
    const result = select([["", "全部"], ["false", "成功"], ["true", "失败"]],
                          {id: "log-result", name: "result"});
    const user = h("input", {type: "search", id: "log-user", name: "user", maxlength: 64});
    const size = select(PAGE_SIZES.map((n) => [n, `${n} 条`]), {id: "log-page-size"});
    size.value = "100";

    const error = h("p", {class: "error", role: "alert", id: "log-error", hidden: true});
    const total = h("span", {id: "log-total", "aria-live": "polite"});
    const fresh = h("button", {type: "button", id: "log-fresh", class: "link", hidden: true},
                    "有新的日志记录，回到第一页");
    const body = h("tbody", {id: "log-rows"});
    const table = h("table", {class: "grid", id: "log-table", "aria-busy": "false"});
    const previous = h("button", {type: "button", id: "log-previous"}, "上一页");
    const next = h("button", {type: "button", id: "log-next"}, "下一页");
    const pageNumber = h("span", {id: "log-page"});
    const exportButton = h("button", {type: "button", id: "log-export"}, "导出CSV");

    // The filters in force (taken when 查询 is pressed), and where each page
    // of them starts: cursors[0] is the first page (null), then each "next".
    let filters = {};
    let cursors = [null];
    let index = 0;
    let shownIds = new Set();
    let loading = null;
    let reloadTimer = null;

    function readFilters() {
        return {
            since: since.value,
            until: until.value,
            sign: sign.value.trim(),
            zone: zone.value.trim(),
            operation: operation.value,
            failed: result.value,
            user: user.value.trim(),
        };
    }

    function row(entry, isNew) {
        const failed = entry.result !== 0;
        const outcome = failed
            ? `失败（${entry.result}${entry.resultText ? " " + entry.resultText : ""}）`
            : "成功";
        return h("tr", {class: isNew ? "fresh" : null, "data-id": entry.id},
                 h("td", {class: "nowrap"}, dateTime(entry.timeMs)),
                 h("td", {}, entry.sign || "—"),
                 h("td", {class: "num"}, entry.zone ?? "—"),
                 h("td", {class: "num wide-only"}, entry.crossing ?? "—"),
                 h("td", {class: "nowrap"}, vocabulary.operation(entry.operation)),
                 h("td", {class: failed ? "failed" : "ok"}, outcome),
                 h("td", {}, entry.user),
                 h("td", {class: "wide-only"}, entry.program),
                 h("td", {class: "text"}, entry.summary),
                 h("td", {class: "text"}, entry.message));
    }

    async function load({highlight = false} = {}) {
        const controller = new AbortController();
        loading?.abort();
        loading = controller;
        table.setAttribute("aria-busy", "true");
        error.hidden = true;
        previous.disabled = next.disabled = true;
        try {
            const page = await api.get("/log", {...filters, limit: size.value,
                                                after: cursors[index], count: "true"},
                                       {signal: controller.signal});
            const before = shownIds;
            shownIds = new Set(page.entries.map((e) => e.id));
            replace(body, page.entries.length
                ? page.entries.map((e) => row(e, highlight && !before.has(e.id)))
                : h("tr", {}, h("td", {colspan: 10, class: "empty"}, "没有符合条件的记录")));
            total.textContent = `共 ${page.total} 条`;
            cursors.length = index + 1;
            if (page.next) cursors.push(page.next);
            pageNumber.textContent = `第 ${index + 1} 页`;
            previous.disabled = index === 0;
            next.disabled = !page.next;
            if (index === 0) fresh.hidden = true;
        } catch (e) {
            if (e.name === "AbortError") return;
            error.textContent = e.message;
            error.hidden = false;
            previous.disabled = index === 0;
            next.disabled = index + 1 >= cursors.length;
        } finally {
            if (loading === controller) {
                loading = null;
                table.setAttribute("aria-busy", "false");
            }
        }
    }

    function query() {
        filters = readFilters();
        cursors = [null];
        index = 0;
        load();
    }

    const form = h("form", {class: "filters", id: "log-filters", "aria-label": "筛选"},
                   field("起始日期", since), field("结束日期", until), field("大屏名称", sign),
                   field("区域号", zone), field("操作", operation), field("结果", result),
                   field("用户", user),
                   h("div", {class: "actions"},
                     h("button", {type: "submit", class: "primary", id: "log-query"}, "查询"),
                     h("button", {type: "reset", id: "log-reset"}, "重置"), exportButton));
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        query();
    });
    form.addEventListener("reset", () => setTimeout(query));
    previous.addEventListener("click", () => {
        if (index > 0) {
            index -= 1;
            load();
        }
    });
    next.addEventListener("click", () => {
        if (index + 1 < cursors.length) {
            index += 1;
            load();
        }
    });
    size.addEventListener("change", () => {
        cursors = [null];
        index = 0;
        load();
    });
    fresh.addEventListener("click", () => {
        cursors = [null];
        index = 0;
        load({highlight: true});
    });
    exportButton.addEventListener("click", async () => {
        exportButton.disabled = true;
        try {
            const {blob, fileName} = await api.download("/log", {...readFilters(),
                                                                 format: "csv"}, "text/csv");
            saveFile(blob, fileName);
            notify("操作日志已导出");
        } catch (e) {
            notify(e.message, "error");
        } finally {
            exportButton.disabled = false;
        }
    });

    replace(main,
            h("h1", {}, "操作日志"), form, error,
            h("div", {class: "bar"}, total, fresh),
            h("div", {class: "table-wrap"},
              append(table,
                h("caption", {class: "sr-only"}, "操作日志，最新的在前"),
                h("thead", {}, h("tr", {},
                  ["时间", "大屏", "区域号", ["路口号", "wide-only"], "操作", "结果", "用户",
                   ["程序", "wide-only"], "内容摘要", "提示信息"].map((c) => Array.isArray(c)
                      ? h("th", {scope: "col", class: c[1]}, c[0])
                      : h("th", {scope: "col"}, c)))),
                body)),
            h("div", {class: "pager"}, previous, pageNumber, next,
              h("div", {class: "inline-field"}, h("label", {for: size.id}, "每页"), size)));

    // A new entry: the first page shows it at once (marked); on a later page
    // the operator is told and decides.
    const off = events.on("log", () => {
        if (index === 0) {
            clearTimeout(reloadTimer);
            reloadTimer = setTimeout(() => load({highlight: true}), 200);
        } else {
            fresh.hidden = false;
        }
    });
    // Back after a break: what came meanwhile may be more than the stream
    // could replay.
    const offOpen = events.on("open", ({reconnected}) => {
        if (reconnected && index === 0) load({highlight: true});
    });
    query();
    return () => {
        off();
        offOpen();
        clearTimeout(reloadTimer);
        loading?.abort();
    };
}
