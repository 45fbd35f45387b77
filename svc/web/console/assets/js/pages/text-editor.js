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

export class TextEditor {
    // path: the area's API path; area: its AreaInfo; saved(message) after a save.
    constructor({api, path, area, saved}) {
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
        this.previewState = h("p", {class: "muted", id: "text-preview-state",
                                    "aria-live": "polite"});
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
                         h("div", {class: "preview-box"}, this.preview), this.previewState,
                         this.error, h("div", {class: "actions"}, this.saveButton));
        this.addLine("", 0);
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
            this.preview.hidden = false;
            this.error.hidden = true;
            this.previewState.textContent = "预览（尚未保存）";
            this.element.dataset.preview = "ready";
        } catch (e) {
            if (e.name === "AbortError") return;
            this.preview.hidden = true;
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
