// Building the page from data: elements with attributes and children, text
// always as text (never parsed as markup), so that a sign's name or a log
// message shows as it is whatever it contains.

// h("button", {type: "button", onclick: fn}, "发送") -> <button>
// Attributes: "class", "for", "aria-*", "data-*" and the like as given;
// "on..." functions as listeners; boolean true/false set or leave out an
// attribute; null and undefined are skipped. Children: nodes, strings,
// numbers, arrays of them; null, undefined and false are skipped.
export function h(tag, attributes = {}, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes ?? {})) {
        if (value === null || value === undefined || value === false) continue;
        if (name.startsWith("on") && typeof value === "function") {
            element.addEventListener(name.slice(2), value);
        } else if (name === "value") {
            element.value = value;
        } else if (value === true) {
            element.setAttribute(name, "");
        } else {
            element.setAttribute(name, String(value));
        }
    }
    append(element, children);
    return element;
}

// Appends children (as h() takes them) to `parent`.
export function append(parent, ...children) {
    for (const child of [children].flat(Infinity)) {
        if (child === null || child === undefined || child === false) continue;
        parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return parent;
}

// Replaces everything in `parent` with `children`.
export function replace(parent, ...children) {
    parent.replaceChildren();
    return append(parent, children);
}

// A unique id for a label's "for".
let counter = 0;
export function uid(prefix = "f") {
    counter += 1;
    return `${prefix}-${counter}`;
}

// A labelled control: the label, then the control, in one block.
export function field(labelText, control, hint) {
    if (!control.id) control.id = uid();
    const hintElement = hint ? h("span", {class: "hint", id: uid("hint")}, hint) : null;
    if (hintElement) control.setAttribute("aria-describedby", hintElement.id);
    return h("div", {class: "field"}, h("label", {for: control.id}, labelText), control,
             hintElement);
}

// <select> with [value, text] options.
export function select(options, attributes = {}) {
    return h("select", attributes,
             options.map(([value, text]) => h("option", {value: String(value)}, text)));
}
