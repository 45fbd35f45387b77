// 用户管理 (administrators): the service's users and their roles; add a user,
// change a role, set a new password, remove a user. Every change is the
// API's (and is logged there with who made it); its message is shown.
import {append, field, h, replace, select} from "../dom.js";
import {dateTime} from "../format.js";

export function mount(main, context) {
    const {api, session, vocabulary, notify, dialogs, endSession, refreshSession} = context;
    const roleOptions = vocabulary.roles.map((r) => [r.key, r.label]);
    const body = h("tbody", {id: "user-rows"});
    const error = h("p", {class: "error", role: "alert", id: "users-error", hidden: true});
    const path = (name) => `/users/${encodeURIComponent(name)}`;
    const table = h("table", {class: "grid", id: "user-table", "aria-busy": "false"});
    // While a change or a reload is under way, the rows are about to be redrawn.
    const busy = (on) => table.setAttribute("aria-busy", on ? "true" : "false");

    function showError(e) {
        error.textContent = e.message;
        error.hidden = false;
    }

    async function changeRole(user, role, control) {
        control.disabled = true;
        busy(true);
        try {
            const result = await api.put(path(user.name), {role});
            notify(result.message);
            // One's own role decides what the console shows.
            if (user.name === session.user.name) await refreshSession();
            else await load();
        } catch (e) {
            control.value = user.role;
            notify(e.message, "error");
        } finally {
            control.disabled = false;
            busy(false);
        }
    }

    async function resetPassword(user) {
        const password = h("input", {type: "password", autocomplete: "new-password",
                                     minlength: 8, maxlength: 128});
        const again = h("input", {type: "password", autocomplete: "new-password"});
        const message = await dialogs.form({
            title: `重置“${user.name}”的密码`,
            submitText: "重置密码",
            fields: [
                {name: "password", label: "新密码", control: password, hint: "8到128个字符"},
                {name: "again", label: "确认新密码", control: again},
            ],
            submit: async (v) => {
                if (v.password !== v.again) throw new Error("两次输入的密码不一致");
                return (await api.put(path(user.name), {password: v.password})).message;
            },
        });
        if (message === null) return;
        // One's own new password ends one's own logins too.
        if (user.name === session.user.name) {
            endSession("密码已修改，请用新密码登录");
            return;
        }
        notify(message);
        await load();
    }

    async function remove(user) {
        const yes = await dialogs.confirm({
            title: "删除用户",
            message: `确定删除用户“${user.name}”吗？其登录将立即失效。`,
            confirmText: "删除",
            danger: true,
        });
        if (!yes) return;
        try {
            const {message} = await api.delete(path(user.name));
            if (user.name === session.user.name) {
                endSession(message);
                return;
            }
            notify(message);
            await load();
        } catch (e) {
            notify(e.message, "error");
        }
    }

    function row(user) {
        const roleControl = select(roleOptions, {"aria-label": `${user.name}的角色`,
                                                 "data-write": true,
                                                 class: "role-select"});
        // A role this console does not know shows as it is, and stays unless changed.
        if (!vocabulary.roleLabels.has(user.role)) {
            roleControl.prepend(h("option", {value: user.role, disabled: true}, user.roleLabel));
        }
        roleControl.value = user.role;
        roleControl.addEventListener("change", () => changeRole(user, roleControl.value,
                                                                roleControl));
        return h("tr", {"data-user": user.name},
                 h("th", {scope: "row"}, user.name,
                   user.name === session.user.name ? h("span", {class: "tag"}, "当前用户")
                                                   : null),
                 h("td", {}, roleControl),
                 h("td", {class: "nowrap wide-only"}, dateTime(Date.parse(user.created))),
                 h("td", {class: "nowrap"}, dateTime(Date.parse(user.changed))),
                 h("td", {}, h("div", {class: "row-actions"},
                   h("button", {type: "button", "data-write": true, class: "reset-password",
                                onclick: () => resetPassword(user)}, "重置密码"),
                   h("button", {type: "button", "data-write": true, class: "danger remove",
                                onclick: () => remove(user)}, "删除"))));
    }

    async function load() {
        busy(true);
        try {
            const {users} = await api.get("/users");
            error.hidden = true;
            replace(body, users.map(row));
        } catch (e) {
            showError(e);
        } finally {
            busy(false);
        }
    }

    const name = h("input", {id: "new-user-name", maxlength: 32, autocomplete: "off",
                             pattern: "[A-Za-z0-9_][A-Za-z0-9._-]*"});
    const role = select(roleOptions, {id: "new-user-role"});
    const password = h("input", {id: "new-user-password", type: "password", minlength: 8,
                                 maxlength: 128, autocomplete: "new-password"});
    const again = h("input", {id: "new-user-again", type: "password",
                              autocomplete: "new-password"});
    const addError = h("p", {class: "error", role: "alert", id: "new-user-error", hidden: true});
    const addForm = h("form", {class: "filters add-user", id: "new-user", "data-write": true,
                               "aria-labelledby": "new-user-title"},
                      h("h2", {id: "new-user-title"}, "添加用户"),
                      field("用户名", name, "字母、数字、“.”“_”“-”，最多32个"),
                      field("角色", role), field("密码", password, "8到128个字符"),
                      field("确认密码", again), addError,
                      h("div", {class: "actions"},
                        h("button", {type: "submit", class: "primary", id: "new-user-add"},
                          "添加")));
    addForm.addEventListener("submit", async (event) => {
        event.preventDefault();
        addError.hidden = true;
        if (password.value !== again.value) {
            addError.textContent = "两次输入的密码不一致";
            addError.hidden = false;
            return;
        }
        try {
            const result = await api.post("/users", {name: name.value.trim(), role: role.value,
                                                     password: password.value});
            notify(result.message);
            addForm.reset();
            await load();
        } catch (e) {
            addError.textContent = e.message;
            addError.hidden = false;
        }
    });

    replace(main, h("h1", {}, "用户管理"), error,
            h("div", {class: "table-wrap"},
              append(table,
                h("caption", {class: "sr-only"}, "服务的用户"),
                h("thead", {}, h("tr", {},
                  h("th", {scope: "col"}, "用户名"), h("th", {scope: "col"}, "角色"),
                  h("th", {scope: "col", class: "wide-only"}, "创建时间"),
                  h("th", {scope: "col"}, "修改时间"), h("th", {scope: "col"}, "操作"))),
                body)),
            addForm);
    load();
}

