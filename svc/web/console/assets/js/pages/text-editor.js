// An area's text in the controller font: lines, each in a colour (红, 绿,
// 黄), the alignment, font and size. What the text will look like is drawn
// by glowd (the same renderer and checks as the desktop's editor) each time
// the text changes, before anything is stored; the editor's refusals (a
// text that does not fit, a font the controller lacks) show as it words them.
import {field, h, select, uid} from "../dom.js";

const COLOUR_KEYS = ["red", "green", "yellow"];
const COLOUR_NAMES = ["红", "绿", "黄"];
const PREVIEW_DELAY_MS = 250;

// One line of the API's text: "{red}" switches the colour, "{{" is "{".
export function encodeLine(text, colour) {
    return `{${COLOUR_KEYS[colour] ?? "red"}}${text.replaceAll("{", "{{")}`;
}

// GBK bytes of a character: one for ASCII, two for the rest (all GBK has).
const gbkBytes = (ch) => (ch.codePointAt(0) < 0x80 ? 1 : 2);

// A text area's stored markup (\F宋体\S16\C1\Z008前方拥堵\n...) as the
// editor's {font, size, lines: [{text, colour}]}; null when a line has more
// than one colour or the markup is not what the editor writes (the editor
// then starts empty rather than lose what it cannot show).
export function parseMarkup(markup) {
    const chars = [...markup];
    const result = {font: "", size: null, lines: []};
    let line = {text: "", colour: null};
    let i = 0;
    const digits = (count) => {
        const text = chars.slice(i, count ? i + count : undefined).join("");
        const found = (count ? /^\d+$/ : /^\d+/).exec(text);
        if (!found || (count && found[0].length !== count)) return null;
        i += found[0].length;
        return Number(found[0]);
    };
    while (i < chars.length) {
        if (chars[i] !== "\\" || i + 1 >= chars.length) return null;
        const code = chars[i + 1];
        i += 2;
        if (code === "F") {
            const end = chars.indexOf("\\", i);
            result.font = chars.slice(i, end < 0 ? chars.length : end).join("");
            i = end < 0 ? chars.length : end;
        } else if (code === "S") {
            result.size = digits(0);
            if (result.size === null) return null;
        } else if (code === "C") {
            const colour = digits(1);
            if (colour === null || colour < 1 || colour > 3) return null;
            if (line.colour !== null && line.colour !== colour - 1) return null;
            line.colour = colour - 1;
        } else if (code === "Z") {
            let bytes = digits(3);
            if (bytes === null) return null;
            while (bytes > 0 && i < chars.length) {
                bytes -= gbkBytes(chars[i]);
                line.text += chars[i];
                i += 1;
            }
            if (bytes !== 0) return null;
        } else if (code === "n") {
            result.lines.push({text: line.text, colour: line.colour ?? 0});
            line = {text: "", colour: null};
        } else {
            return null;
        }
    }
    if (line.text) result.lines.push({text: line.text, colour: line.colour ?? 0});
    return result;
}

export class TextEditor {
    // path: the area's API path; area: its AreaInfo; markup: its stored
    // text, shown for editing when the editor can; saved(message) after a save.
    constructor({api, path, area, markup = "", saved}) {
        this.api = api;
        this.path = path;
        this.saved = saved;
        this.previewing = null;
        this.timer = null;
        this.url = null;
        this.rows = h("ol", {class: "text-lines", id: "text-lines"});
        this.horizontal = select([[0, "居左"], [1, "居中"], [2, "居右"]], {id: "text-horizontal"});
        this.vertical = select([[0, "居上"], [1, "居中"], [2, "居下"]], {id: "text-vertical"});
        this.horizontal.value = String(area.horizontalAlignment ?? 1);
        this.vertical.value = String(area.verticalAlignment ?? 1);
        this.font = h("input", {id: "text-font", maxlength: 32, placeholder: "默认"});
        this.size = h("input", {id: "text-size", type: "number", min: 8, max: 256,
                                placeholder: "默认"});
        this.preview = h("img", {class: "text-preview", id: "text-preview",
                                 alt: "文字在区域中的预览"});
        // The area's dots drawn large enough to read, never wider than the box.
        this.preview.style.width = `min(100%, ${area.width * 4}px)`;
        // Shown once glowd has drawn the text.
        this.previewBox = h("div", {class: "preview-box", hidden: true}, this.preview);
        this.previewState = h("p", {class: "muted", id: "text-preview-state",
                                    "aria-live": "polite"}, "修改文字后在此预览");
        this.error = h("p", {class: "error", role: "alert", id: "text-error", hidden: true});
        this.saveButton = h("button", {type: "submit", class: "primary", id: "text-save"},
                            "保存文字");
        const add = h("button", {type: "button", id: "text-add-line",
                                 onclick: () => { this.addLine("", 0).focus(); this.changed(); }},
                      "添加一行");
        this.element = h("form", {class: "subform text-editor", id: "text-form",
                                  "aria-label": "文字"},
                         h("h3", {}, "文字（字库形式）"), this.rows, add,
                         h("div", {class: "row-fields"}, field("水平对齐", this.horizontal),
                           field("垂直对齐", this.vertical), field("字体", this.font),
                           field("字号", this.size)),
                         this.previewBox, this.previewState,
                         this.error, h("div", {class: "actions"}, this.saveButton));
        const stored = markup ? parseMarkup(markup) : null;
        if (stored?.lines.length) {
            for (const {text, colour} of stored.lines) this.addLine(text, colour);
            this.font.value = stored.font;
            if (stored.size) this.size.value = String(stored.size);
        } else {
            this.addLine("", 0);
        }
        for (const control of [this.horizontal, this.vertical, this.font, this.size])
            control.addEventListener("input", () => this.changed());
        this.element.addEventListener("submit", (event) => {
            event.preventDefault();
            this.save();
        });
    }

    focus() {
        this.rows.querySelector("input")?.focus();
    }

    // A line's row: its text, its colour and a button that removes it.
    addLine(text, colour) {
        const id = uid("line");
        // The API takes 512 characters a line, its colour mark included.
        const input = h("input", {class: "line-text", id, maxlength: 500, value: text});
        const colourChoice = select(COLOUR_NAMES.map((n, i) => [i, n]), {class: "line-colour"});
        colourChoice.value = String(colour);
        const row = h("li", {class: "text-line"}, h("label", {for: id, class: "sr-only"}), input,
                      colourChoice);
        const remove = h("button", {type: "button", class: "line-remove", onclick: () => {
            if (this.rows.children.length > 1) row.remove();
            else input.value = "";
            this.renumber();
            this.changed();
        }}, "删除");
        row.append(remove);
        input.addEventListener("input", () => this.changed());
        colourChoice.addEventListener("change", () => this.changed());
        this.rows.append(row);
        this.renumber();
        return input;
    }

    renumber() {
        [...this.rows.children].forEach((row, i) => {
            row.querySelector("label").textContent = `第${i + 1}行`;
            row.querySelector(".line-colour").setAttribute("aria-label", `第${i + 1}行的颜色`);
            row.querySelector(".line-remove").setAttribute("aria-label", `删除第${i + 1}行`);
        });
    }

    content() {
        const lines = [...this.rows.children].map((row) =>
            encodeLine(row.querySelector(".line-text").value,
                       Number(row.querySelector(".line-colour").value)));
        const body = {lines, horizontal: Number(this.horizontal.value),
                      vertical: Number(this.vertical.value)};
        if (this.font.value.trim()) body.font = this.font.value.trim();
        if (this.size.value) body.size = Number(this.size.value);
        return body;
    }

    // The text changed: a new preview shortly.
    changed() {
        clearTimeout(this.timer);
        this.element.dataset.preview = "pending";
        this.timer = setTimeout(() => this.renderPreview(), PREVIEW_DELAY_MS);
    }

    async renderPreview() {
        const controller = new AbortController();
        this.previewing?.abort();
        this.previewing = controller;
        this.previewState.textContent = "正在生成预览…";
        try {
            const blob = await this.api.blob("POST", `${this.path}/text-preview`,
                                             {body: this.content(), signal: controller.signal});
            if (this.url) URL.revokeObjectURL(this.url);
            this.url = URL.createObjectURL(blob);
            this.preview.src = this.url;
            this.previewBox.hidden = false;
            this.error.hidden = true;
            this.previewState.textContent = "预览（尚未保存）";
            this.element.dataset.preview = "ready";
        } catch (e) {
            if (e.name === "AbortError") return;
            this.previewBox.hidden = true;
            this.showError(e.message);
            this.previewState.textContent = "";
            this.element.dataset.preview = "refused";
        } finally {
            if (this.previewing === controller) this.previewing = null;
        }
    }

    showError(message) {
        this.error.textContent = message;
        this.error.hidden = false;
    }

    async save() {
        clearTimeout(this.timer);
        this.saveButton.disabled = true;
        this.error.hidden = true;
        try {
            await this.api.put(`${this.path}/text`, this.content());
            this.previewState.textContent = "";
            await this.saved("文字已保存");
        } catch (e) {
            this.showError(e.message);
        } finally {
            this.saveButton.disabled = false;
        }
    }

    stop() {
        clearTimeout(this.timer);
        this.previewing?.abort();
        if (this.url) URL.revokeObjectURL(this.url);
        this.url = null;
    }
}
