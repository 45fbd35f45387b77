// Modal dialogs on <dialog>: the browser keeps the focus inside, Escape
// cancels, and the focus returns to where it was when the dialog closes.
import {field, h, replace, uid} from "./dom.js";

function open(dialog) {
    document.body.append(dialog);
    dialog.addEventListener("close", () => dialog.remove());
    dialog.showModal();
}

// Asks a yes/no question; resolves true for the confirming button.
export function confirm({title, message, confirmText = "确定", danger = false}) {
    return new Promise((resolve) => {
        const titleId = uid("dialog-title");
        const dialog = h("dialog", {class: "dialog", "aria-labelledby": titleId});
        const yes = h("button", {type: "button", class: danger ? "danger" : "primary"},
                      confirmText);
        const no = h("button", {type: "button"}, "取消");
        replace(dialog, h("h2", {id: titleId}, title), h("p", {}, message),
                h("div", {class: "actions"}, no, yes));
        yes.addEventListener("click", () => dialog.close("yes"));
        no.addEventListener("click", () => dialog.close("no"));
        dialog.addEventListener("close", () => resolve(dialog.returnValue === "yes"));
        open(dialog);
        no.focus();
    });
}

// A form in a dialog. fields: [{name, label, control (an element), hint}].
// submit(values) runs on the submit button; it throws (an ApiError or an
// Error) to keep the dialog open with its message, or returns to close it.
// Resolves with what submit returned, or null when cancelled.
export function form({title, fields, submitText = "确定", submit}) {
    return new Promise((resolve) => {
        const titleId = uid("dialog-title");
        const dialog = h("dialog", {class: "dialog", "aria-labelledby": titleId});
        const error = h("p", {class: "error", role: "alert", hidden: true});
        const ok = h("button", {type: "submit", class: "primary"}, submitText);
        const cancel = h("button", {type: "button"}, "取消");
        const formElement = h("form", {method: "dialog", novalidate: true},
                              fields.map((f) => field(f.label, f.control, f.hint)), error,
                              h("div", {class: "actions"}, cancel, ok));
        let result = null;
        formElement.addEventListener("submit", async (event) => {
            event.preventDefault();
            const values = Object.fromEntries(fields.map((f) => [f.name, f.control.value]));
            ok.disabled = true;
            error.hidden = true;
            try {
                result = await submit(values);
                dialog.close("done");
            } catch (e) {
                error.textContent = e.message;
                error.hidden = false;
            } finally {
                ok.disabled = false;
            }
        });
        cancel.addEventListener("click", () => dialog.close("cancel"));
        dialog.addEventListener("close", () => resolve(result));
        replace(dialog, h("h2", {id: titleId}, title), formElement);
        open(dialog);
        fields[0]?.control.focus();
    });
}
