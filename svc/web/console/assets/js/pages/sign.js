// 大屏 (one sign): what it shows, drawn from the area previews at their
// places on the screen, and the program's animated preview; its programs
// and areas; for operators the area editor (text in the controller font,
// a BMP picture, a clock), send and fetch with their progress, and the
// controller's clock. A viewer gets the same page without a write control;
// the API refuses the writes anyway.
import {field, h, replace, select, uid} from "../dom.js";
import {dateTime} from "../format.js";
import {JobView, followJob} from "../jobs.js";
import {NODE_OFFLINE, sameNode, signFromApi, stateBadge} from "./fleet-model.js";
import {TextEditor} from "./text-editor.js";

// The area editor's names of the content types.
const TYPE_NAMES = {1: "字库形式", 2: "点阵形式", 3: "图片形式", 4: "时间形式", 5: "时间形式"};
export const COLOURS = [[0, "红"], [1, "绿"], [2, "黄"]];
const CLOCK_PARTS = [["year", "年"], ["month", "月"], ["day", "日"], ["hour", "时"],
                     ["minute", "分"], ["second", "秒"], ["weekday", "星期"]];
// Logged operations that change what a sign holds in the data folder.
const STORE_CHANGES = new Set(["programs", "upload"]);
// The screen drawn at most this many pixels a dot.
const DOT_PIXELS = 4;

export const signPath = (name) => `/signs/${encodeURIComponent(name)}`;

// Blob URLs of the pictures shown, let go when replaced or when the page goes.
class Pictures {
    constructor() {
        this.urls = new Map();  // img -> url
    }

    show(img, blob) {
        this.forget(img);
        const url = URL.createObjectURL(blob);
        this.urls.set(img, url);
        img.src = url;
    }

    forget(img) {
        const url = this.urls.get(img);
        if (url) URL.revokeObjectURL(url);
        this.urls.delete(img);
    }

    clear() {
        for (const url of this.urls.values()) URL.revokeObjectURL(url);
        this.urls.clear();
    }
}

function sizeText(sign) {
    if (!sign.width || !sign.height) return "—";
    return `${sign.width} × ${sign.height}${sign.sizePlanned ? "（规划尺寸）" : ""}`;
}

export function mount(main, {api, events, session, notify}, [name = ""] = []) {
    const canWrite = session.can("operator");
    const pictures = new Pictures();
    const base = signPath(name);
    let sign = null;         // the summary, kept live by the online events
    let detail = null;       // GET /signs/{sign}
    let programSlot = 0;
    let areaSlot = null;
    let drawing = null;      // the previews being fetched
    const jobs = new Set();  // followed jobs, stopped when the page goes

    // ------------------------------------------------------------ frame
    const title = h("h1", {id: "sign-title"}, name);
    const facts = h("dl", {class: "facts", id: "sign-facts"});
    const status = h("div", {id: "sign-status"});
    const programChoice = select([], {id: "sign-program"});
    const screen = h("div", {class: "screen", id: "sign-screen", role: "img"});
    const animation = h("img", {class: "animation", id: "sign-animation", alt: ""});
    const animationState = h("p", {class: "muted", id: "sign-animation-state"});
    const programRows = h("tbody", {id: "sign-programs"});
    const areaRows = h("tbody", {id: "sign-areas"});
    const editorPart = h("section", {class: "panel", id: "area-editor", hidden: true,
                                     "aria-labelledby": "area-editor-title"});

    function showFacts() {
        const badge = stateBadge(sign);
        const fact = (term, ...value) => h("div", {}, h("dt", {}, term), h("dd", {}, value));
        replace(facts,
                fact("状态", h("span", {class: `badge ${badge.kind}`,
                                       id: "sign-state", "data-state": sign.state},
                              badge.text)),
                sign.node ? fact("节点", h("span", {id: "sign-node"}, sign.node)) : null,
                fact("区域", sign.zone === null ? "—"
                    : `区域${sign.zone}${sign.zoneName ? " · " + sign.zoneName : ""}`),
                fact("路口号", sign.crossing ?? "—"),
                fact("屏幕", h("span", {id: "sign-size"}, sizeText(sign))),
                fact("节目", sign.programs ?? "—"),
                fact("最后变化", dateTime(sign.changedMs)));
    }

    const program = () => detail?.programs.find((p) => p.slot === programSlot) ?? null;
    const areaPath = (p, a) => `${base}/programs/${p}/areas/${a}`;

    // ------------------------------------------------------------ the screen
    async function drawScreen() {
        const controller = new AbortController();
        drawing?.abort();
        drawing = controller;
        const chosen = program();
        const width = sign.width || 1;
        const height = sign.height || 1;
        screen.style.aspectRatio = `${width} / ${height}`;
        screen.style.width = `min(100%, ${width * DOT_PIXELS}px)`;
        animation.style.width = screen.style.width;
        screen.setAttribute("aria-label", chosen
            ? `节目${chosen.number}在屏幕上的样子，${chosen.areas.length}个区域`
            : "没有节目");
        for (const img of screen.querySelectorAll("img")) pictures.forget(img);
        replace(screen);
        screen.setAttribute("aria-busy", "true");
        const loads = (chosen?.areas ?? []).map(async (area) => {
            const img = h("img", {class: "area-picture", alt: "", "data-area": area.slot});
            img.style.left = `${(area.x / width) * 100}%`;
            img.style.top = `${(area.y / height) * 100}%`;
            img.style.width = `${(area.width / width) * 100}%`;
            img.style.height = `${(area.height / height) * 100}%`;
            screen.append(img);
            try {
                const path = `${areaPath(chosen.slot, area.slot)}/preview.png`;
                const blob = await api.blob("GET", path, {signal: controller.signal});
                if (!controller.signal.aborted) pictures.show(img, blob);
            } catch (e) {
                if (e.name !== "AbortError") img.title = e.message;
            }
        });
        await Promise.all(loads);
        if (controller.signal.aborted) return;  // another program, or the page left
        screen.setAttribute("aria-busy", "false");
        if (!chosen) {
            pictures.forget(animation);
            animation.removeAttribute("src");
            animationState.textContent = "没有节目";
            return;
        }
        animationState.textContent = "正在生成动画预览…";
        try {
            const path = `${base}/programs/${chosen.slot}/preview.gif`;
            pictures.show(animation, await api.blob("GET", path, {signal: controller.signal}));
            animation.alt = `节目${chosen.number}的动画预览`;
            animationState.textContent = "";
        } catch (e) {
            if (e.name !== "AbortError") animationState.textContent = e.message;
        }
        if (drawing === controller) drawing = null;
    }

    // ------------------------------------------------------------ programs and areas
    function showPrograms() {
        replace(programChoice, (detail.programs).map((p) =>
            h("option", {value: String(p.slot)}, `节目${p.number}（${p.areaCount}个区域）`)));
        if (!program()) programSlot = detail.programs[0]?.slot ?? 0;
        programChoice.value = String(programSlot);
        programChoice.closest(".field").hidden = detail.programs.length === 0;
        const playing = new Set(detail.directory);
        replace(programRows, detail.programs.length ? detail.programs.map((p) =>
            h("tr", {"data-program": p.slot, class: p.slot === programSlot ? "chosen" : null},
              h("td", {}, p.number),
              h("td", {}, p.areaCount),
              h("td", {class: "wide-only"}, p.length ?? "—"),
              h("td", {}, [playing.has(p.number) ? "播放" : null, p.stored ? "存储" : null,
                           p.immediate ? "立即" : null, p.keyTriggered ? "按键" : null]
                  .filter(Boolean).join("、") || "—")))
            : h("tr", {}, h("td", {colspan: 4, class: "empty"}, "没有节目")));
        showAreas();
    }

    function showAreas() {
        const chosen = program();
        replace(areaRows, chosen?.areas.length ? chosen.areas.map((a) => {
            const typeName = TYPE_NAMES[a.contentType] ?? String(a.contentType);
            const edit = canWrite
                ? h("button", {type: "button", class: "edit-area", "data-write": true,
                               "aria-label": `编辑区域${a.slot + 1}`,
                               onclick: () => editArea(a.slot)}, "编辑")
                : null;
            return h("tr", {"data-area": a.slot, class: a.slot === areaSlot ? "chosen" : null},
                     h("td", {}, a.slot + 1), h("td", {}, typeName),
                     h("td", {}, `${a.x}, ${a.y}`), h("td", {}, `${a.width} × ${a.height}`),
                     canWrite ? h("td", {}, edit) : null);
        }) : h("tr", {}, h("td", {colspan: canWrite ? 5 : 4, class: "empty"}, "没有区域")));
    }

    programChoice.addEventListener("change", () => {
        programSlot = Number(programChoice.value);
        areaSlot = null;
        editorPart.hidden = true;
        showPrograms();
        drawScreen();
    });

    async function load() {
        try {
            // In a fleet, the node serving the sign (its summary does not say).
            const [answer, serving] = await Promise.all([
                api.get(base), api.get(`${base}/node`).catch(() => null)]);
            detail = answer;
            sign = {...signFromApi({node: serving?.node, ...detail.sign}),
                    sizePlanned: !!detail.sign.sizePlanned};
            replace(status);
            showFacts();
            showPrograms();
            drawScreen();
        } catch (e) {
            // A link to a sign removed or renamed since.
            const text = e.code === "not_found" ? `没有名为“${name}”的屏：它已被删除或改名` : e.message;
            replace(status, h("p", {class: "error", role: "alert", id: "sign-error"}, text));
        }
    }

    // ------------------------------------------------------------ the area editor
    const editorTitle = h("h2", {id: "area-editor-title"});
    const editorMessage = h("p", {class: "notice-line", id: "area-message", role: "status"});
    let textEditor = null;

    async function editArea(slot) {
        areaSlot = slot;
        showAreas();
        const chosen = program();
        const area = chosen.areas.find((a) => a.slot === slot);
        const path = areaPath(chosen.slot, slot);
        // Its stored text, to edit rather than retype.
        let markup = "";
        try {
            const current = await api.get(path);
            if (current.type === 1) markup = current.markup ?? "";
        } catch (e) {
            notify(e.message, "error");
        }
        // Another area or program chosen meanwhile (the list itself may have
        // been read anew, so programs are told apart by their slot).
        if (areaSlot !== slot || program()?.slot !== chosen.slot) return;
        editorTitle.textContent = `编辑节目${chosen.number}的区域${slot + 1}` +
                                  `（${area.width} × ${area.height}）`;
        textEditor?.stop();
        textEditor = new TextEditor({api, path, area, markup, saved: (message) => stored(message)});
        replace(editorMessage);
        replace(editorPart, editorTitle, editorMessage,
                h("div", {class: "editor-parts"}, textEditor.element,
                  h("div", {class: "editor-side"}, pictureForm(chosen.slot, slot),
                    clockForm(chosen.slot, slot))));
        editorPart.hidden = false;
        textEditor.focus();
    }

    // After a change of the store: the message, the programs and pictures anew.
    async function stored(message) {
        editorMessage.textContent = message;
        notify(message);
        const keep = areaSlot;
        await load();
        areaSlot = keep;
        showAreas();
    }

    function pictureForm(p, a) {
        const file = h("input", {type: "file", id: "picture-file", accept: ".bmp,image/bmp"});
        const error = h("p", {class: "error", role: "alert", id: "picture-error", hidden: true});
        const send = h("button", {type: "submit", id: "picture-upload"}, "上传图片");
        const form = h("form", {class: "subform", id: "picture-form", "aria-label": "图片"},
                       h("h3", {}, "图片（BMP）"), field("BMP文件", file), error,
                       h("div", {class: "actions"}, send));
        form.addEventListener("submit", async (event) => {
            event.preventDefault();
            error.hidden = true;
            const chosen = file.files[0];
            if (!chosen) {
                error.textContent = "请选择一个BMP文件";
                error.hidden = false;
                return;
            }
            send.disabled = true;
            try {
                const bytes = new Uint8Array(await chosen.arrayBuffer());
                let binary = "";
                for (let i = 0; i < bytes.length; i += 0x8000)
                    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
                await api.put(`${areaPath(p, a)}/picture`, {bmp: btoa(binary),
                                                            name: chosen.name.slice(0, 128)});
                form.reset();
                await stored(`已设置图片“${chosen.name}”`);
            } catch (e) {
                error.textContent = e.message;
                error.hidden = false;
            } finally {
                send.disabled = false;
            }
        });
        return form;
    }

    function clockForm(p, a) {
        const calendar = select([[0, "公历"], [1, "农历"]], {id: "clock-calendar"});
        const colour = select(COLOURS, {id: "clock-colour"});
        const prefix = h("input", {id: "clock-prefix", maxlength: 64});
        const parts = CLOCK_PARTS.map(([key, label]) =>
            h("label", {class: "check"}, h("input", {type: "checkbox", value: key,
                                                      class: "clock-part"}), label));
        const preview = h("pre", {class: "clock-preview", id: "clock-preview"});
        const error = h("p", {class: "error", role: "alert", id: "clock-error", hidden: true});
        const body = (dryRun) => ({
            calendar: Number(calendar.value), colour: Number(colour.value), prefix: prefix.value,
            show: parts.map((l) => l.firstChild).filter((c) => c.checked).map((c) => c.value),
            dryRun,
        });
        async function run(dryRun) {
            error.hidden = true;
            try {
                const result = await api.put(`${areaPath(p, a)}/clock`, body(dryRun));
                preview.textContent = result.preview;
                if (!dryRun) await stored("已设为时钟");
            } catch (e) {
                error.textContent = e.message;
                error.hidden = false;
            }
        }
        const form = h("form", {class: "subform", id: "clock-form", "aria-label": "时钟"},
                       h("h3", {}, "时钟"), field("历法", calendar), field("颜色", colour),
                       field("前缀文字", prefix),
                       h("fieldset", {class: "checks"}, h("legend", {}, "显示（不选为默认）"),
                         parts),
                       preview, error,
                       h("div", {class: "actions"},
                         h("button", {type: "button", id: "clock-try",
                                      onclick: () => run(true)}, "预览"),
                         h("button", {type: "submit", id: "clock-set"}, "设为时钟")));
        form.addEventListener("submit", (event) => {
            event.preventDefault();
            run(false);
        });
        return form;
    }

    // A new program (at the end of the list) or a new area (the whole screen)
    // to write into: a sign fresh from the registry has neither.
    const addProgram = h("button", {type: "button", id: "program-add", "data-write": true},
                         "添加节目");
    const addArea = h("button", {type: "button", id: "area-add", "data-write": true},
                      "添加区域");
    async function add(button, path, then) {
        button.disabled = true;
        try {
            const answer = await api.post(path);
            await load();
            then(answer);
        } catch (e) {
            notify(e.message, "error");
        } finally {
            button.disabled = false;
        }
    }
    addProgram.addEventListener("click", () => add(addProgram, `${base}/programs`, ({program}) => {
        programSlot = program;
        areaSlot = null;
        showPrograms();
        drawScreen();
    }));
    addArea.addEventListener("click", () => {
        if (!program()) {
            notify("请先添加节目", "error");
            return;
        }
        add(addArea, `${base}/programs/${programSlot}/areas`, ({area}) => editArea(area));
    });

    // ------------------------------------------------------------ transfers
    const transferJob = new JobView("transfer-job");
    const verify = h("input", {type: "checkbox", id: "send-verify"});
    const sendButton = h("button", {type: "button", class: "primary", id: "send",
                                    "data-write": true}, "发送节目");
    const fetchButton = h("button", {type: "button", id: "fetch", "data-write": true},
                          "读取节目");

    async function runJob(path, body, text, after) {
        sendButton.disabled = fetchButton.disabled = true;
        transferJob.start(text);
        try {
            // A sign of another node: its job is that node's, followed there.
            const accepted = await api.post(path, body);
            const followed = followJob(api, events, accepted, (j) => transferJob.show(j));
            jobs.add(followed);
            const ended = await followed.done;
            jobs.delete(followed);
            if (after) await after(ended);
        } catch (e) {
            transferJob.end(e.message, false);
        } finally {
            sendButton.disabled = fetchButton.disabled = false;
        }
    }
    sendButton.addEventListener("click", () =>
        runJob(`${base}/send`, {verify: verify.checked},
               verify.checked ? "正在发送并校验…" : "正在发送…"));
    fetchButton.addEventListener("click", () =>
        runJob(`${base}/fetch`, undefined, "正在读取…",
               (job) => (job.state === "succeeded" ? load() : null)));

    // ------------------------------------------------------------ the controller's clock
    const clockText = h("span", {id: "controller-clock", role: "status"});
    const readClock = h("button", {type: "button", id: "clock-read"}, "读取时钟");
    const setClock = h("button", {type: "button", id: "clock-sync", "data-write": true},
                       "校时");
    async function clockCall(method) {
        readClock.disabled = setClock.disabled = true;
        clockText.className = "";
        try {
            // Read: the controller's time; set: the outcome's message.
            const answer = await api.request(method, `${base}/clock`);
            clockText.textContent = answer.text ?? answer.message;
        } catch (e) {
            clockText.className = "failed";
            clockText.textContent = e.message;
        } finally {
            readClock.disabled = setClock.disabled = false;
        }
    }
    readClock.addEventListener("click", () => clockCall("GET"));
    setClock.addEventListener("click", () => clockCall("PUT"));

    // ------------------------------------------------------------ the page
    const programsTableId = uid("programs");
    replace(main,
            h("p", {class: "crumbs"}, h("a", {href: "#/fleet"}, "大屏"), " / ", name),
            title, status, facts,
            h("section", {class: "panel", "aria-labelledby": "screen-title"},
              h("div", {class: "panel-head"}, h("h2", {id: "screen-title"}, "显示内容"),
                field("节目", programChoice)),
              screen, h("h3", {}, "动画预览"), animation, animationState),
            h("section", {class: "panel", "aria-labelledby": programsTableId},
              h("h2", {id: programsTableId}, "节目与区域"),
              h("div", {class: "table-wrap"},
                h("table", {class: "grid compact"},
                  h("caption", {class: "sr-only"}, "节目"),
                  h("thead", {}, h("tr", {}, h("th", {scope: "col"}, "节目号"),
                                   h("th", {scope: "col"}, "区域数"),
                                   h("th", {scope: "col", class: "wide-only"}, "字节"),
                                   h("th", {scope: "col"}, "属性"))),
                  programRows)),
              h("div", {class: "table-wrap"},
                h("table", {class: "grid compact", id: "sign-area-table"},
                  h("caption", {class: "sr-only"}, "所选节目的区域"),
                  h("thead", {}, h("tr", {}, h("th", {scope: "col"}, "区域"),
                                   h("th", {scope: "col"}, "形式"),
                                   h("th", {scope: "col"}, "位置"),
                                   h("th", {scope: "col"}, "大小"),
                                   canWrite ? h("th", {scope: "col"}, "操作") : null)),
                  areaRows)),
              canWrite ? h("div", {class: "actions"}, addProgram, addArea) : null),
            canWrite ? editorPart : null,
            h("section", {class: "panel", "aria-labelledby": "transfer-title"},
              h("h2", {id: "transfer-title"}, "通讯"),
              canWrite ? h("div", {class: "actions"}, sendButton,
                           h("label", {class: "check"}, verify, "发送后回读校验"),
                           fetchButton) : null,
              canWrite ? transferJob.element : null,
              h("div", {class: "actions"}, readClock, canWrite ? setClock : null, clockText)));

    const offOnline = events.on("online", (change) => {
        if (!sign || change.sign !== sign.name || !sameNode(sign, change.node)) return;
        sign.state = change.state ?? (change.online ? 1 : 0);
        sign.changedMs = Date.parse(change.time) || Date.now();
        showFacts();
    });
    // The sign's node away: its state is unknown until the node is back.
    const offNode = events.on("node", (change) => {
        if (!sign?.node || change?.node !== sign.node) return;
        if (change.online === false) {
            sign.state = NODE_OFFLINE;
            showFacts();
        } else {
            load();
        }
    });
    // Another program (glowdesk, glowctl, another browser) changed what the
    // sign holds: its programs, areas and screen anew, once the changes of
    // a burst are in.
    let reloadTimer = null;
    const offLog = events.on("log", (entry) => {
        if (!sign || entry?.sign !== sign.name || !STORE_CHANGES.has(entry.operation)) return;
        clearTimeout(reloadTimer);
        reloadTimer = setTimeout(load, 300);
    });
    load();
    return () => {
        offOnline();
        offNode();
        offLog();
        clearTimeout(reloadTimer);
        drawing?.abort();
        textEditor?.stop();
        for (const job of jobs) job.stop();
        pictures.clear();
    };
}
