// The console's shell: the login page, then the frame (navigation, the user,
// the live connection's state) around one page at a time, chosen by the
// address's fragment ("#/log"). The role decides which pages and controls
// there are; the API refuses the rest anyway.
import {Api} from "./api.js";
import * as dialogs from "./dialogs.js";
import {h, replace} from "./dom.js";
import {EventStream} from "./events.js";
import * as availability from "./pages/availability.js";
import * as fleet from "./pages/fleet.js";
import * as group from "./pages/group.js";
import * as log from "./pages/log.js";
import * as sign from "./pages/sign.js";
import * as users from "./pages/users.js";
import {Session} from "./session.js";
import {Vocabulary} from "./vocabulary.js";

const TITLE = "大屏控制台";

// The pages, in the navigation's order; the first is the start page. A page
// reached from another (one sign) is under that one's link.
const PAGES = [
    {path: "fleet", title: "大屏", needs: "viewer", page: fleet},
    {path: "sign", title: "大屏", needs: "viewer", page: sign, under: "fleet"},
    {path: "group", title: "群发", needs: "operator", page: group},
    {path: "log", title: "操作日志", needs: "viewer", page: log},
    {path: "availability", title: "可用率", needs: "viewer", page: availability},
    {path: "users", title: "用户管理", needs: "administrator", page: users},
];

const ROLE_NEEDED = {operator: "操作员", administrator: "管理员"};

const LIVE_TEXT = {
    connecting: "实时：连接中…",
    open: "实时：已连接",
    retrying: "实时：重新连接中…",
    stopped: "",
};

const app = document.getElementById("app");
const session = new Session();
let vocabulary = new Vocabulary();
let events = null;
let unmount = null;
let expiry = null;
let shell = null;

const api = new Api({
    token: () => session.token,
    sessionEnded: (message) => endSession(message),
});

// ---------------------------------------------------------------- notices

function notify(message, kind = "info") {
    const region = document.getElementById("notices");
    if (!region) return;
    const notice = h("div", {class: `notice ${kind}`}, message);
    region.append(notice);
    setTimeout(() => notice.remove(), kind === "error" ? 10000 : 6000);
}

// ---------------------------------------------------------------- login

function showLogin(message) {
    shell = null;
    document.title = `登录 · ${TITLE}`;
    const name = h("input", {id: "login-name", name: "username", autocomplete: "username",
                             required: true, maxlength: 64});
    const password = h("input", {id: "login-password", name: "password", type: "password",
                                 autocomplete: "current-password", required: true,
                                 maxlength: 1024});
    const error = h("p", {id: "login-error", class: "error", role: "alert", hidden: !message},
                    message ?? "");
    const submit = h("button", {type: "submit", class: "primary", id: "login-submit"}, "登录");
    // The checks are ours (in Chinese, like the service's messages).
    const form = h("form", {class: "login-form", "aria-labelledby": "login-title",
                            novalidate: true},
                   h("h1", {id: "login-title"}, TITLE),
                   h("p", {class: "muted"}, "请使用服务账户登录"),
                   h("div", {class: "field"}, h("label", {for: name.id}, "用户名"), name),
                   h("div", {class: "field"}, h("label", {for: password.id}, "密码"), password),
                   error, submit);
    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        if (!name.value.trim() || !password.value) {
            error.textContent = "请输入用户名和密码";
            error.hidden = false;
            return;
        }
        submit.disabled = true;
        error.hidden = true;
        try {
            const result = await api.post("/login", {name: name.value.trim(),
                                                     password: password.value});
            session.begin(result);
            showShell();
        } catch (e) {
            error.textContent = e.message;
            error.hidden = false;
            password.select();
            password.focus();
        } finally {
            submit.disabled = false;
        }
    });
    replace(app, h("main", {class: "login", id: "main"}, form));
    name.focus();
}

// ---------------------------------------------------------------- session

function endSession(message) {
    if (!session.token && !shell) return;
    events?.stop();
    events = null;
    clearTimeout(expiry);
    unmount?.();
    unmount = null;
    session.end();
    showLogin(message);
}

async function logout() {
    try {
        await api.post("/logout");
    } catch {
        // Ended already or unreachable: the token is forgotten here all the same.
    }
    endSession();
}

function watchExpiry() {
    clearTimeout(expiry);
    if (!session.expiresMs) return;
    // setTimeout takes at most 2^31-1 ms; a longer login is checked again then.
    const wait = Math.min(session.expiresMs - Date.now(), 2 ** 31 - 1);
    expiry = setTimeout(() => {
        if (Date.now() >= session.expiresMs) endSession("登录已过期，请重新登录");
        else watchExpiry();
    }, Math.max(0, wait));
}

async function changeOwnPassword() {
    const current = h("input", {type: "password", autocomplete: "current-password"});
    const next = h("input", {type: "password", autocomplete: "new-password", minlength: 8,
                             maxlength: 128});
    const again = h("input", {type: "password", autocomplete: "new-password"});
    const done = await dialogs.form({
        title: "修改密码",
        submitText: "修改",
        fields: [
            {name: "current", label: "当前密码", control: current},
            {name: "password", label: "新密码", control: next, hint: "8到128个字符"},
            {name: "again", label: "确认新密码", control: again},
        ],
        submit: async (v) => {
            if (!v.current || !v.password) throw new Error("请输入当前密码和新密码");
            if (v.password !== v.again) throw new Error("两次输入的新密码不一致");
            await api.post("/me/password", {current: v.current, password: v.password});
            return true;
        },
    });
    // A new password ends every login of the user, this one too.
    if (done) endSession("密码已修改，请用新密码登录");
}

// The user as the API knows it now (after a change of one's own role).
async function refreshSession() {
    session.know(await api.get("/me"));
    events?.stop();
    unmount?.();
    unmount = null;
    showShell();
}

// ---------------------------------------------------------------- shell

function showShell() {
    const user = session.user;
    const live = h("span", {class: "live", id: "live-state", role: "status"});
    const nav = h("nav", {class: "nav", "aria-label": "主导航"},
                  h("ul", {}, PAGES.filter((p) => !p.under && session.can(p.needs)).map((p) =>
                      h("li", {}, h("a", {href: `#/${p.path}`, id: `nav-${p.path}`},
                                    p.title)))));
    const main = h("main", {id: "main", class: "content", tabindex: "-1"});
    shell = {nav, main, live};
    replace(app,
            h("a", {class: "skip", href: "#main",
                    onclick: (e) => { e.preventDefault(); main.focus(); }}, "跳到主要内容"),
            h("header", {class: "topbar"},
              h("span", {class: "brand"}, TITLE), live,
              h("div", {class: "account"},
                h("span", {class: "who", id: "user-name"}, user.name,
                  h("span", {class: "role", id: "user-role"}, user.roleLabel)),
                h("button", {type: "button", id: "change-password",
                             onclick: changeOwnPassword}, "修改密码"),
                h("button", {type: "button", id: "logout", onclick: logout}, "退出登录"))),
            nav, main,
            h("div", {id: "notices", class: "notices", "aria-live": "polite"}));
    events = new EventStream(api, {onState: (state) => { live.textContent = LIVE_TEXT[state]; }});
    events.start();
    watchExpiry();
    route(false);
}

// A part of the address as typed; one that is not valid percent-encoding
// stays as it is (the page then finds no such sign).
function decoded(part) {
    try {
        return decodeURIComponent(part);
    } catch {
        return part;
    }
}

function route(moveFocus = true) {
    if (!shell) return;
    const [path, ...parts] = location.hash.replace(/^#\/?/, "").split("/");
    const args = parts.map(decoded);
    const entry = PAGES.find((p) => p.path === path);
    if (!entry) {
        location.replace(`#/${PAGES[0].path}`);
        return;
    }
    unmount?.();
    unmount = null;
    for (const link of shell.nav.querySelectorAll("a")) {
        if (link.id === `nav-${entry.under ?? entry.path}`) link.setAttribute("aria-current", "page");
        else link.removeAttribute("aria-current");
    }
    document.title = `${args[0] || entry.title} · ${TITLE}`;
    replace(shell.main);
    if (!session.can(entry.needs)) {
        replace(shell.main, h("h1", {}, entry.title),
                h("p", {class: "empty", id: "forbidden"}, `无权访问此页面：需要${ROLE_NEEDED[entry.needs]}权限`));
    } else {
        const context = {api, events, session, vocabulary, notify, dialogs, endSession,
                         refreshSession};
        unmount = entry.page.mount(shell.main, context, args) ?? null;
    }
    if (moveFocus) shell.main.focus();
}

window.addEventListener("hashchange", () => route());

// ---------------------------------------------------------------- start

async function start() {
    try {
        vocabulary = await Vocabulary.load();
    } catch (e) {
        // The keys show instead of the names; everything else works.
        console.error(e);
    }
    if (!session.token) {
        showLogin();
        return;
    }
    try {
        session.know(await api.get("/me"));
        showShell();
    } catch (e) {
        // A 401 has shown the login page already.
        if (e.status !== 401) {
            session.end();
            showLogin(e.message);
        }
    }
}

start();
