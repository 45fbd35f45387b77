#!/usr/bin/python3
"""The web console in a real browser: headless Chromium driven by Selenium
(Debian's chromium, chromium-driver and python3-selenium) against the glowd
program on a free loopback port, with a data folder of its own, users made
with glowctl, and a day of log entries and availability written into the
log's database as glowdesk writes them. One browser for the whole module.

Screenshots of every page at 1280 x 800 and 800 x 1280 go to the folder in
GLOW_CONSOLE_SHOTS (kept for looking at)."""

import csv
import http.client
import io
import json
import os
import pwd
import re
import shutil
import socket
import sqlite3
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_test import PASSWORDS, Events, Glowd, add_users, glowctl  # noqa: E402  (the API test's helpers)

SHOTS = os.environ.get("GLOW_CONSOLE_SHOTS")
ROLE_LABELS = {"admin": "管理员", "operator": "操作员", "viewer": "查看员"}
# A recent day: the log keeps a year, and every write prunes what is older.
DAY = time.strftime("%Y-%m-%d", time.localtime(time.time() - 3 * 86400))
NEXT_DAY = time.strftime("%Y-%m-%d", time.localtime(time.time() - 2 * 86400))
WIDE, TALL = (1280, 800), (800, 1280)

DATA = None
SERVICE = None
BROWSER = None


def local_ms(day, hour=0):
    """Milliseconds of a local time of `day` ("YYYY-MM-DD")."""
    return int(time.mktime(time.strptime(day, "%Y-%m-%d")) * 1000) + hour * 3600 * 1000


def write_history(database):
    """A day as glowdesk records it: a monitor that ran all day, two signs'
    transitions, and 120 program downloads (every tenth one failed)."""
    start, end = local_ms(DAY), local_ms(DAY, 24)
    with sqlite3.connect(database) as db:
        db.execute("INSERT INTO monitor_sessions (id, program, user_name, host, started_ms, "
                   "last_seen_ms, stopped_ms) VALUES ('s1', 'glowdesk', 'duty', 'desk-1', ?, ?, ?)",
                   (start, end, end))
        # 北口: online until 18:00 (75 %). 西门: unknown until 06:00, online,
        # offline 12:00 to 15:00, online again (15 of 18 known hours).
        for sign, zone, crossing, hour, online in (
                ("北口", 1, 7, 0, 1), ("北口", 1, 7, 18, 0),
                ("西门", 1, 9, 6, 1), ("西门", 1, 9, 12, 0), ("西门", 1, 9, 15, 1)):
            db.execute("INSERT INTO sign_transitions (at_ms, session_id, sign, zone, crossing, "
                       "online) VALUES (?, 's1', ?, ?, ?, ?)",
                       (local_ms(DAY, hour), sign, zone, crossing, online))
        for i in range(120):
            failed = i % 10 == 0
            db.execute(
                "INSERT INTO operation_log (at_ms, duration_ms, program, user_name, host, sign, "
                "zone, crossing, operation, summary, result, result_text, message) "
                "VALUES (?, 800, 'glowdesk', 'duty', 'desk-1', '北口', 1, 7, 'download', ?, ?, ?, ?)",
                (start + 8 * 3600 * 1000 + i * 60000, "节目0: 区域0 文本\n节目1: 区域0 时钟",
                 -3 if failed else 0, "无应答" if failed else "",
                 "下发节目失败" if failed else "下发成功"))


def setUpModule():
    global DATA, SERVICE, BROWSER
    DATA = tempfile.mkdtemp(prefix="glowd-console-")
    add_users(DATA)
    for args in (("zone", "add", "1", "东区"),
                 ("device", "add", "--name", "北口", "--zone", "1", "--crossing", "7",
                  "--transport", "tcp", "--link", "direct", "--ip", "127.0.0.1", "--port",
                  "5005", "--timeout", "1000")):
        made = glowctl(DATA, *args)
        assert made.returncode == 0, made.stderr
    write_history(os.path.join(DATA, "glow.db"))
    SERVICE = Glowd(DATA)
    try:
        BROWSER = Browser("http://127.0.0.1:%d" % SERVICE.port)
    except Exception:
        SERVICE.stop()
        raise


def tearDownModule():
    if BROWSER:
        BROWSER.quit()
    code, errors = SERVICE.stop()
    assert code == 0, errors
    shutil.rmtree(DATA, ignore_errors=True)


def api(method, path, token=None, body=None, port=None):
    """A request straight to glowd: (status, headers, parsed body or bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", port or SERVICE.port, timeout=10)
    headers = {}
    if token:
        headers["Authorization"] = "Bearer " + token
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    connection.request(method, path, body=data, headers=headers)
    response = connection.getresponse()
    raw = response.read()
    connection.close()
    kind = response.headers.get("Content-Type", "")
    parsed = json.loads(raw) if kind.startswith("application/json") and raw else raw
    return response.status, response.headers, parsed


def add_user(name):
    """A user added with glowctl: one more entry of the log."""
    made = glowctl(DATA, "user", "add", name, password="%s-password" % name)
    assert made.returncode == 0, made.stderr


def api_login(name, password=None):
    status, _, body = api("POST", "/api/v1/login",
                          body={"name": name, "password": password or PASSWORDS[name]})
    assert status == 200, body
    return body["token"]


# ---------------------------------------------------------------- the browser

# Every control of the page has a name a screen reader says: its label, an
# aria-label or -labelledby, or its text. The ones that have none.
UNLABELLED = """
const named = (e) => (e.labels && e.labels.length > 0) || e.getAttribute("aria-label") ||
    e.getAttribute("aria-labelledby") || (e.tagName === "BUTTON" && e.textContent.trim());
return [...document.querySelectorAll("input, select, textarea, button")]
    .filter((e) => e.type !== "hidden" && !named(e)).map((e) => e.outerHTML);
"""


class Browser:
    def __init__(self, base):
        self.base = base
        self.downloads = tempfile.mkdtemp(prefix="glowd-console-downloads-")
        options = webdriver.ChromeOptions()
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                         "--lang=zh-CN", "--window-size=1280,800"):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"intl.accept_languages": "zh-CN"})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                       options=options)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.viewport(*WIDE)
        self.console = []

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.downloads, ignore_errors=True)

    def viewport(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def wait(self, condition, timeout=10, message=""):
        # A page drawn anew between finding an element and reading it leaves
        # a stale reference: the condition is asked again, finding it afresh.
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05,
                             ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: condition(), message)

    def find(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def tick(self, selector):
        """Ticks a check box and sees it ticked: a click that lands while a
        notice slides in is tried again rather than lost."""
        for _ in range(3):
            box = self.find(selector)
            if box.is_selected():
                return
            self.run("arguments[0].scrollIntoView({block: 'center'})", box)
            box.click()
            try:
                WebDriverWait(self.driver, 1, poll_frequency=0.05).until(
                    lambda d: self.find(selector).is_selected())
                return
            except TimeoutException:
                pass
        raise AssertionError(selector + " could not be ticked")

    def all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def visible(self, selector):
        try:
            return [e for e in self.all(selector) if e.is_displayed()]
        except StaleElementReferenceException:
            return []  # drawn anew meanwhile: asked again by whoever waits

    def text(self, selector):
        return self.read(selector, lambda element: element.text)

    def attribute(self, selector, name):
        return self.read(selector, lambda element: element.get_attribute(name))

    def read(self, selector, what):
        """What `what` reads of the element, found again if the page drew it
        anew in between."""
        for _ in range(20):
            try:
                return what(self.find(selector))
            except StaleElementReferenceException:
                time.sleep(0.05)
        return what(self.find(selector))

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def token(self):
        return self.run("return sessionStorage.getItem('glowd.token')")

    def open(self, path="/"):
        self.driver.get(self.base + path)

    def forget(self):
        """A fresh tab's state: no token, the login page."""
        self.open()
        self.run("sessionStorage.clear()")
        self.open()
        self.wait(lambda: self.visible("#login-name"), message="no login page")

    def login(self, name, password=None):
        self.forget()
        self.find("#login-name").send_keys(name)
        self.find("#login-password").send_keys(password or PASSWORDS[name])
        self.find("#login-submit").click()
        self.wait(lambda: self.visible("#user-name"), message="not logged in as " + name)

    def answered(self, table, address, action):
        """Does `action` and waits until a request for `address` made after
        it is answered and drawn in `table`."""
        count = "return performance.getEntriesByType('resource')" \
                ".filter((e) => e.name.includes(arguments[0])).length"
        before = self.run(count, address)
        action()
        self.wait(lambda: self.run(count, address) > before and
                  self.find(table).get_attribute("aria-busy") == "false",
                  message=table + " not loaded")

    def go(self, page, ready):
        self.run("location.hash = arguments[0]", "#/" + page)
        self.wait(lambda: self.visible(ready), message="page %s not shown" % page)

    def unlabelled(self):
        return self.run(UNLABELLED)

    def logs(self):
        """The console's messages since the last call."""
        entries = self.driver.get_log("browser")
        self.console += entries
        return entries

    def shots(self, name, test):
        """Screenshots at both sizes; at each, the page fits its width (tables
        scroll in their own frame) and its controls are labelled."""
        for (width, height), size in ((WIDE, "1280x800"), (TALL, "800x1280")):
            self.viewport(width, height)
            overflow = self.run("return document.documentElement.scrollWidth - innerWidth")
            test.assertLessEqual(overflow, 0, "%s at %s is wider than the window" % (name, size))
            test.assertEqual(self.unlabelled(), [], name)
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                self.driver.save_screenshot(os.path.join(SHOTS, "%s-%s.png" % (name, size)))
        self.viewport(*WIDE)


class ConsoleTest(unittest.TestCase):
    def wait_for(self, condition, message="", timeout=10):
        try:
            return BROWSER.wait(condition, timeout=timeout, message=message)
        except TimeoutException:
            self.fail(message or "condition not met in time")


# ---------------------------------------------------------------- the files

class ServedFilesTest(unittest.TestCase):
    """What glowd serves of the console: from its resources only, with the
    headers a browser needs to run it safely."""

    def test_pages_and_modules_carry_their_type_and_the_safety_headers(self):
        status, headers, body = api("GET", "/")
        self.assertEqual(status, 200)
        page = body.decode("utf-8")
        # Nothing inline that a strict policy would refuse.
        self.assertNotRegex(page, r"<script(?![^>]*\bsrc=)")
        self.assertNotIn("style=", page)
        modules = sorted(set(re.findall(r'from "\./([^"]+)"', self._read("/assets/js/main.js"))))
        self.assertIn("api.js", modules)
        for path, kind in [("/", "text/html; charset=utf-8"),
                           ("/assets/console.css", "text/css; charset=utf-8"),
                           ("/assets/icon.svg", "image/svg+xml; charset=utf-8"),
                           ("/assets/vocabulary.json", "application/json; charset=utf-8")] + [
                ("/assets/js/" + m, "text/javascript; charset=utf-8") for m in modules]:
            with self.subTest(path=path):
                status, headers, _ = api("GET", path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], kind)
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(headers["X-Frame-Options"], "DENY")
                policy = headers["Content-Security-Policy"]
                self.assertIn("script-src 'self'", policy)
                self.assertIn("frame-ancestors 'none'", policy)
                self.assertNotIn("unsafe", policy)
                self.assertEqual(headers["Cache-Control"], "no-cache")
                self.assertRegex(headers["ETag"], r'^"[A-Za-z0-9_-]+"$')

    def _read(self, path):
        status, _, body = api("GET", path)
        self.assertEqual(status, 200, path)
        return body.decode("utf-8")

    def test_an_unchanged_file_is_not_sent_again(self):
        _, headers, body = api("GET", "/assets/console.css")
        connection = http.client.HTTPConnection("127.0.0.1", SERVICE.port, timeout=10)
        for given, status in ((headers["ETag"], 304), ('W/' + headers["ETag"], 304),
                              ('"other", ' + headers["ETag"], 304), ('"other"', 200)):
            with self.subTest(given=given):
                connection.request("GET", "/assets/console.css",
                                   headers={"If-None-Match": given})
                response = connection.getresponse()
                content = response.read()
                self.assertEqual(response.status, status)
                self.assertEqual(content, b"" if status == 304 else body)
                self.assertEqual(response.headers["ETag"], headers["ETag"])
        connection.close()

    def test_no_path_reaches_a_file(self):
        for path in ("/index.html", "/assets/", "/assets/js", "/assets/../index.html",
                     "/assets/js/../../index.html", "/assets/%2e%2e/index.html",
                     "/assets/js%2fmain.js", "/etc/passwd", "/assets/nothing.js",
                     "/assets/js/main.js/", "//assets/console.css"):
            with self.subTest(path=path):
                status, headers, body = api("GET", path)
                self.assertEqual(status, 404)
                self.assertEqual(body["error"]["code"], "not_found")
        status, headers, body = api("POST", "/")
        self.assertEqual(status, 405)
        self.assertEqual(headers["Allow"], "GET")

    def test_the_api_is_still_never_cached(self):
        _, headers, _ = api("GET", "/api/v1/openapi.json")
        self.assertEqual(headers["Cache-Control"], "no-store")

    def test_the_names_come_from_the_tables_glowctl_uses(self):
        _, _, words = api("GET", "/assets/vocabulary.json")
        operations = {o["key"]: o["label"] for o in words["operations"]}
        self.assertEqual(operations["users"], "用户管理")
        self.assertEqual(operations["download"], "下发节目")
        self.assertEqual(operations["group-send"], "群发")
        self.assertEqual([(r["key"], r["label"]) for r in words["roles"]],
                         [("viewer", "查看员"), ("operator", "操作员"), ("administrator", "管理员")])


# ---------------------------------------------------------------- login

class LoginTest(ConsoleTest):
    def test_a_wrong_password_is_refused_with_the_services_message(self):
        BROWSER.forget()
        BROWSER.find("#login-name").send_keys("admin")
        BROWSER.find("#login-password").send_keys("not the password")
        BROWSER.find("#login-submit").click()
        self.wait_for(lambda: BROWSER.visible("#login-error"), "no error shown")
        status, _, refusal = api("POST", "/api/v1/login",
                                 body={"name": "admin", "password": "not the password"})
        self.assertEqual(status, 401)
        self.assertEqual(BROWSER.text("#login-error"), refusal["error"]["message"])
        self.assertIsNone(BROWSER.token())
        # The password is selected for typing again.
        self.assertEqual(BROWSER.run("return document.activeElement.id"), "login-password")
        BROWSER.shots("login-refused", self)
        # Empty fields never reach the service.
        BROWSER.forget()
        BROWSER.find("#login-submit").click()
        self.wait_for(lambda: BROWSER.text("#login-error") == "请输入用户名和密码")

    def test_login_by_keyboard_reload_and_logout(self):
        BROWSER.forget()
        BROWSER.shots("login", self)
        # The name field has the focus; Tab to the password, Enter logs in.
        active = BROWSER.driver.switch_to.active_element
        self.assertEqual(active.get_attribute("id"), "login-name")
        active.send_keys("admin", Keys.TAB)
        BROWSER.driver.switch_to.active_element.send_keys(PASSWORDS["admin"], Keys.ENTER)
        self.wait_for(lambda: BROWSER.visible("#user-name"), "not logged in")
        self.assertIn("admin", BROWSER.text("#user-name"))
        self.assertEqual(BROWSER.text("#user-role"), "管理员")
        self.assertEqual([e.text for e in BROWSER.all("nav a")],
                         ["大屏", "群发", "操作日志", "可用率", "用户管理"])
        self.wait_for(lambda: BROWSER.text("#live-state") == "实时：已连接", "no live stream")
        token = BROWSER.token()
        self.assertRegex(token, r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(api("GET", "/api/v1/me", token)[0], 200)
        # The token is never part of an address the browser asked for.
        BROWSER.go("log", "#log-rows tr")
        addresses = BROWSER.run(
            "return [location.href, ...performance.getEntriesByType('resource')"
            ".map((e) => e.name)]")
        self.assertTrue(any("/api/v1/log" in a for a in addresses), addresses)
        self.assertFalse([a for a in addresses if token in a])

        # A reload keeps the login of this tab, and the page.
        BROWSER.driver.refresh()
        self.wait_for(lambda: BROWSER.visible("#log-rows tr"), "not back on the log page")
        self.assertEqual(BROWSER.token(), token)

        BROWSER.find("#logout").click()
        self.wait_for(lambda: BROWSER.visible("#login-name"), "not back at the login page")
        self.assertIsNone(BROWSER.token())
        self.assertEqual(api("GET", "/api/v1/me", token)[0], 401)

    def test_an_ended_login_returns_to_the_login_page(self):
        BROWSER.login("viewer")
        BROWSER.go("log", "#log-rows tr")
        self.wait_for(lambda: BROWSER.text("#live-state") == "实时：已连接", "no live stream")
        # Ended elsewhere (a logout with the same token): the live stream ends,
        # is refused when it reconnects, and the console asks for a login.
        self.assertEqual(api("POST", "/api/v1/logout", BROWSER.token())[0], 204)
        self.wait_for(lambda: BROWSER.visible("#login-error"), "still logged in")
        self.assertEqual(BROWSER.text("#login-error"), "登录已失效，请重新登录")
        self.assertIsNone(BROWSER.token())

    def test_a_changed_own_password_asks_for_a_new_login(self):
        made = glowctl(DATA, "user", "add", "shift", "--role", "viewer",
                       password="shift-password")
        self.assertEqual(made.returncode, 0, made.stderr)
        BROWSER.login("shift", "shift-password")
        BROWSER.find("#change-password").click()
        fields = BROWSER.visible("dialog input")
        self.assertEqual(len(fields), 3)
        fields[0].send_keys("wrong-password")
        fields[1].send_keys("shift-password-2")
        fields[2].send_keys("shift-password-2")
        BROWSER.find("dialog button[type=submit]").click()
        self.wait_for(lambda: BROWSER.visible("dialog .error"), "no refusal shown")
        self.assertEqual(BROWSER.text("dialog .error"), "当前密码错误")
        fields[0].clear()
        fields[0].send_keys("shift-password")
        BROWSER.find("dialog button[type=submit]").click()
        self.wait_for(lambda: BROWSER.visible("#login-error"), "not back at the login page")
        self.assertEqual(BROWSER.text("#login-error"), "密码已修改，请用新密码登录")
        self.assertEqual(api("POST", "/api/v1/login", body={
            "name": "shift", "password": "shift-password-2"})[0], 200)


# ---------------------------------------------------------------- roles

class RolesTest(ConsoleTest):
    PAGES = (("fleet", "#fleet-list .card"), ("log", "#log-rows tr"),
             ("availability", "#availability-rows tr"))

    def test_a_viewer_and_an_operator_see_no_administration(self):
        for name, pages in (("viewer", ["大屏", "操作日志", "可用率"]),
                            ("operator", ["大屏", "群发", "操作日志", "可用率"])):
            with self.subTest(user=name):
                BROWSER.login(name)
                self.assertEqual(BROWSER.text("#user-role"), ROLE_LABELS[name])
                self.assertEqual([e.text for e in BROWSER.all("nav a")], pages)
                for page, ready in self.PAGES:
                    BROWSER.go(page, ready)
                    self.assertEqual(BROWSER.all("[data-write]"), [], page)
                BROWSER.go("users", "#forbidden")
                self.assertEqual(BROWSER.all("#user-table, #new-user, [data-write]"), [])
                # The API refuses what the console does not offer.
                status, _, body = api("GET", "/api/v1/users", BROWSER.token())
                self.assertEqual(status, 403)
                self.assertEqual(body["error"]["code"], "forbidden")
                status, _, _ = api("POST", "/api/v1/users", BROWSER.token(),
                                   {"name": "intruder", "role": "administrator",
                                    "password": "intruder-password"})
                self.assertEqual(status, 403)
                if name == "viewer":
                    BROWSER.go("log", "#log-rows tr")
                    BROWSER.shots("log-viewer", self)
                    BROWSER.go("users", "#forbidden")
                    BROWSER.shots("users-viewer", self)

    def test_keyboard_reaches_the_navigation_and_shows_the_focus(self):
        BROWSER.login("viewer")
        BROWSER.go("log", "#log-rows tr")
        # From the document's start, as a freshly opened page is.
        BROWSER.driver.refresh()
        self.wait_for(lambda: BROWSER.visible("#log-rows tr"), "log page not back")
        reached = []
        for _ in range(10):
            ActionChains(BROWSER.driver).send_keys(Keys.TAB).perform()
            active = BROWSER.driver.switch_to.active_element
            reached.append(active.get_attribute("id") or active.text)
            # The focus is drawn where it is.
            self.assertEqual(active.value_of_css_property("outline-style"), "solid",
                             reached[-1])
        self.assertEqual(reached[:7], ["跳到主要内容", "change-password", "logout", "nav-fleet",
                                       "nav-log", "nav-availability", "log-since"])
        # Enter on a link of the navigation opens its page.
        BROWSER.find("#nav-availability").send_keys(Keys.ENTER)
        self.wait_for(lambda: BROWSER.visible("#availability-day"), "page not opened")


# ---------------------------------------------------------------- 操作日志

class LogPageTest(ConsoleTest):
    def open_log(self, name="viewer"):
        BROWSER.login(name)
        BROWSER.go("log", "#log-rows tr[data-id]")

    def rows(self):
        return [r.find_elements(By.TAG_NAME, "td") for r in BROWSER.all("#log-rows tr[data-id]")]

    def query(self, **fields):
        BROWSER.answered("#log-table", "/api/v1/log?", BROWSER.find("#log-reset").click)
        for name, value in fields.items():
            control = BROWSER.find("#log-" + name)
            if control.tag_name == "select":
                Select(control).select_by_visible_text(value)
            elif control.get_attribute("type") == "date":
                # The native date picker is the browser's own.
                BROWSER.run("arguments[0].value = arguments[1]", control, value)
            else:
                control.send_keys(value)
        BROWSER.answered("#log-table", "/api/v1/log?", BROWSER.find("#log-query").click)

    def turn(self, button):
        BROWSER.answered("#log-table", "/api/v1/log?", BROWSER.find(button).click)

    def test_entries_of_glowctl_and_glowdesk_with_filters_and_pages(self):
        self.open_log()
        os_user = pwd.getpwuid(os.geteuid()).pw_name
        self.query(operation="用户管理")
        cells = self.rows()
        self.assertGreaterEqual(len(cells), 3)
        for row in cells:
            self.assertEqual(row[4].text, "用户管理")
            self.assertEqual(row[5].text, "成功")
        self.assertIn(os_user, [row[6].text for row in cells])
        self.assertIn("已添加用户“viewer”（查看员）", [row[9].text for row in cells])

        # glowdesk's 120 downloads of that day, 12 of them failed.
        self.query(since=DAY, until=DAY, sign="北口", operation="下发节目")
        self.assertEqual(BROWSER.text("#log-total"), "共 120 条")
        self.query(since=DAY, until=DAY, result="失败")
        self.assertEqual(BROWSER.text("#log-total"), "共 12 条")
        first = self.rows()[0]
        self.assertEqual(first[1].text, "北口")
        self.assertEqual(first[5].text, "失败（-3 无应答）")
        self.assertEqual(first[9].text, "下发节目失败")
        self.assertEqual(first[8].text, "节目0: 区域0 文本\n节目1: 区域0 时钟")
        self.query(zone="2")
        self.assertEqual(BROWSER.text("#log-total"), "共 0 条")
        self.assertEqual(BROWSER.text("#log-rows"), "没有符合条件的记录")
        # The service's refusal of a filter is shown as it says it.
        self.query(since=NEXT_DAY, until=DAY)
        self.wait_for(lambda: BROWSER.visible("#log-error"))
        self.assertEqual(BROWSER.text("#log-error"), "“until”须晚于“since”")

        # Pages of 50, newest first, each entry once, and back.
        self.query(since=DAY, until=DAY)
        BROWSER.answered("#log-table", "/api/v1/log?", lambda: Select(
            BROWSER.find("#log-page-size")).select_by_visible_text("50 条"))
        seen = []
        for page in (1, 2, 3):
            self.assertEqual(BROWSER.text("#log-page"), "第 %d 页" % page)
            self.assertEqual(len(self.rows()), 50 if page < 3 else 20)
            seen += [r.get_attribute("data-id") for r in BROWSER.all("#log-rows tr")]
            if page == 2:
                BROWSER.shots("log-page-2", self)
            if page < 3:
                self.turn("#log-next")
        self.assertFalse(BROWSER.find("#log-next").is_enabled())
        self.assertEqual(len(set(seen)), 120)
        self.assertEqual(seen, sorted(seen, key=int, reverse=True))
        self.turn("#log-previous")
        self.assertEqual(BROWSER.text("#log-page"), "第 2 页")
        self.assertEqual([r.get_attribute("data-id") for r in BROWSER.all("#log-rows tr")],
                         seen[50:100])

    def test_a_new_entry_arrives_live(self):
        self.open_log()
        BROWSER.shots("log", self)
        self.wait_for(lambda: BROWSER.text("#live-state") == "实时：已连接", "no live stream")
        add_user("live1")
        self.wait_for(lambda: "live1" in " ".join(r.text for r in BROWSER.all("#log-rows tr.fresh")),
                      "the new entry did not come in", timeout=15)
        row = BROWSER.find("#log-rows tr.fresh").find_elements(By.TAG_NAME, "td")
        self.assertEqual(row[4].text, "用户管理")
        self.assertEqual(row[7].text, "glowctl")
        self.assertEqual(row[9].text, "已添加用户“live1”（查看员）")

        # On a later page the operator is told, and goes back to see it.
        self.query(since=DAY, until=DAY)
        self.turn("#log-next")
        add_user("live2")
        self.wait_for(lambda: BROWSER.visible("#log-fresh"), "no notice of the new entry",
                      timeout=15)
        self.assertEqual(BROWSER.text("#log-page"), "第 2 页")
        self.turn("#log-fresh")
        self.assertEqual(BROWSER.text("#log-page"), "第 1 页")
        self.assertFalse(BROWSER.visible("#log-fresh"))

    def test_csv_of_the_filtered_log(self):
        self.open_log()
        self.query(since=DAY, until=DAY, result="失败")
        for old in os.listdir(BROWSER.downloads):
            os.remove(os.path.join(BROWSER.downloads, old))
        BROWSER.find("#log-export").click()
        target = os.path.join(BROWSER.downloads, "operation-log.csv")
        self.wait_for(lambda: os.path.exists(target), "nothing downloaded")
        self.wait_for(lambda: BROWSER.visible(".notice"), "no notice")
        self.assertEqual(BROWSER.text(".notice"), "操作日志已导出")
        with open(target, "rb") as f:
            content = f.read()
        self.assertTrue(content.startswith(b"\xef\xbb\xbf"))
        rows = list(csv.reader(io.StringIO(content.decode("utf-8-sig"), newline="")))
        self.assertEqual(rows[0][:3], ["时间", "耗时(毫秒)", "程序"])
        self.assertEqual(len(rows), 1 + 12)
        self.assertTrue(all(r[5] == "北口" and r[8] == "下发节目" and r[10] == "-3"
                            for r in rows[1:]))


# ---------------------------------------------------------------- 可用率

class AvailabilityPageTest(ConsoleTest):
    def test_a_days_timelines_and_percentages(self):
        BROWSER.login("viewer")
        BROWSER.go("availability", "#availability-rows tr")
        # Today by default, never later.
        today = BROWSER.run("return document.getElementById('availability-day').value")
        self.assertEqual(today, time.strftime("%Y-%m-%d"))
        BROWSER.find("#availability-next").click()
        self.assertEqual(BROWSER.attribute("#availability-day", "value"), today)

        BROWSER.run("const d = document.getElementById('availability-day');"
                    "d.value = arguments[0]; d.dispatchEvent(new Event('change'))", NEXT_DAY)
        self.wait_for(lambda: BROWSER.text("#availability-status").startswith(NEXT_DAY))
        BROWSER.find("#availability-previous").click()
        self.wait_for(lambda: BROWSER.text("#availability-status").startswith(DAY))
        self.assertEqual(BROWSER.attribute("#availability-day", "value"), DAY)

        rows = {r.get_attribute("data-sign"): r for r in BROWSER.all("#availability-rows tr")}
        self.assertEqual(set(rows), {"北口", "西门"})
        expected = {
            # percent, [(state, hours)], online, offline
            "北口": ("75.0%", [("online", 18), ("offline", 6)], "18小时00分", "6小时00分"),
            "西门": ("83.3%", [("unknown", 6), ("online", 6), ("offline", 3), ("online", 9)],
                     "15小时00分", "3小时00分"),
        }
        for sign, (percent, segments, online, offline) in expected.items():
            with self.subTest(sign=sign):
                cells = rows[sign].find_elements(By.TAG_NAME, "td")
                self.assertEqual(cells[0].text, percent)
                self.assertEqual(cells[2].text, online)
                self.assertEqual(cells[3].text, offline)
                bar = cells[1].find_element(By.CSS_SELECTOR, ".timeline")
                width = bar.rect["width"]
                drawn = [(s.get_attribute("data-state"), s.rect["x"] - bar.rect["x"],
                          s.rect["width"]) for s in bar.find_elements(By.CSS_SELECTOR,
                                                                      ".segment")]
                self.assertEqual([d[0] for d in drawn], [s for s, _ in segments])
                start = 0
                for (state, left, size), (_, hours) in zip(drawn, segments):
                    self.assertAlmostEqual(left / width, start / 24, delta=0.01)
                    self.assertAlmostEqual(size / width, hours / 24, delta=0.01)
                    start += hours
                if sign == "北口":
                    self.assertEqual(bar.get_attribute("aria-label"),
                                     "北口的时间轴：00:00至18:00在线，18:00至24:00离线")
        BROWSER.shots("availability", self)


# ---------------------------------------------------------------- 用户管理

class UsersPageTest(ConsoleTest):
    def row(self, name):
        found = BROWSER.all('#user-rows tr[data-user="%s"]' % name)
        return found[0] if found else None

    def settled(self):
        """Waits until the rows are drawn again after a change."""
        self.wait_for(lambda: BROWSER.attribute("#user-table", "aria-busy") == "false",
                      "the users were not shown again")

    def notice(self, text):
        self.wait_for(lambda: any(n.text == text for n in BROWSER.all(".notice")),
                      "no notice " + text)

    def test_add_change_reset_and_remove_a_user(self):
        admin = api_login("admin")
        BROWSER.login("admin")
        BROWSER.go("users", '#user-rows tr[data-user="admin"]')
        self.assertIn("当前用户", self.row("admin").text)
        BROWSER.shots("users", self)

        # Add: a mismatch stays here; the service's refusals show as it says.
        form = {"#new-user-name": "duty", "#new-user-password": "duty-password",
                "#new-user-again": "duty-passwort"}
        for selector, value in form.items():
            BROWSER.find(selector).send_keys(value)
        Select(BROWSER.find("#new-user-role")).select_by_visible_text("操作员")
        BROWSER.find("#new-user-add").click()
        self.wait_for(lambda: BROWSER.visible("#new-user-error"))
        self.assertEqual(BROWSER.text("#new-user-error"), "两次输入的密码不一致")
        self.assertIsNone(self.row("duty"))
        BROWSER.find("#new-user-again").clear()
        BROWSER.find("#new-user-again").send_keys("duty-password")
        BROWSER.find("#new-user-add").click()
        self.notice("已添加用户“duty”（操作员）")
        self.wait_for(lambda: self.row("duty") is not None)
        self.assertEqual(Select(self.row("duty").find_element(By.TAG_NAME, "select"))
                         .first_selected_option.text, "操作员")
        self.assertEqual(BROWSER.attribute("#new-user-name", "value"), "")
        for selector, value in {"#new-user-name": "duty", "#new-user-password": "duty-password",
                                "#new-user-again": "duty-password"}.items():
            BROWSER.find(selector).send_keys(value)
        BROWSER.find("#new-user-add").click()
        self.wait_for(lambda: BROWSER.visible("#new-user-error"))
        status, _, body = api("POST", "/api/v1/users", admin,
                              {"name": "duty", "role": "viewer", "password": "duty-password"})
        self.assertEqual(BROWSER.text("#new-user-error"), body["error"]["message"])

        # A new role.
        Select(self.row("duty").find_element(By.TAG_NAME, "select")).select_by_visible_text(
            "查看员")
        self.wait_for(lambda: api("GET", "/api/v1/users", admin)[2]["users"] and
                      {u["name"]: u["role"] for u in api("GET", "/api/v1/users", admin)[2]
                       ["users"]}["duty"] == "viewer", "role not changed")
        self.settled()
        # The last administrator stays one: refused, and the choice goes back.
        Select(self.row("admin").find_element(By.TAG_NAME, "select")).select_by_visible_text(
            "操作员")
        self.wait_for(lambda: any("最后一个管理员" in n.text for n in BROWSER.all(".notice")),
                      "no refusal shown")
        self.wait_for(lambda: Select(self.row("admin").find_element(By.TAG_NAME, "select"))
                      .first_selected_option.text == "管理员")

        # A new password, through its dialog.
        self.row("duty").find_element(By.CSS_SELECTOR, ".reset-password").click()
        fields = BROWSER.visible("dialog input")
        fields[0].send_keys("duty-new-password")
        fields[1].send_keys("duty-new-password")
        BROWSER.shots("users-reset-password", self)
        BROWSER.find("dialog button[type=submit]").click()
        self.wait_for(lambda: not BROWSER.all("dialog"), "dialog still open")
        self.settled()
        self.assertEqual(api("POST", "/api/v1/login", body={
            "name": "duty", "password": "duty-new-password"})[0], 200)

        # Removed after a confirmation; cancelling keeps the user.
        self.row("duty").find_element(By.CSS_SELECTOR, ".remove").click()
        self.wait_for(lambda: BROWSER.visible("dialog"))
        self.assertIn("duty", BROWSER.text("dialog"))
        BROWSER.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.wait_for(lambda: not BROWSER.all("dialog"))
        self.assertIsNotNone(self.row("duty"))
        self.row("duty").find_element(By.CSS_SELECTOR, ".remove").click()
        BROWSER.find("dialog button.danger").click()
        self.notice("已删除用户“duty”")
        self.wait_for(lambda: self.row("duty") is None)
        self.assertNotIn("duty", [u["name"] for u in
                                  api("GET", "/api/v1/users", admin)[2]["users"]])


# ---------------------------------------------------------------- 大屏

FLEET = """
const done = arguments[arguments.length - 1];
Promise.all([import("/assets/js/pages/fleet.js"), import("/assets/js/pages/fleet-model.js")])
    .then(([page, model]) => {
        const zones = ["东区", "西区", "南区", "北区"];
        const signs = [];
        for (let i = 0; i < 256; i++) {
            signs.push({name: "路口" + i, zone: i % 4 + 1, zoneName: zones[i % 4], crossing: i,
                        state: i % 8 === 0 ? 0 : (i % 8 === 1 ? 2 : 1),
                        changed: "2024-05-01T00:30:00.000Z", width: 192, height: 64,
                        programs: i % 5});
        }
        const root = document.createElement("div");
        document.getElementById("main").replaceChildren(root);
        const fleet = new model.Fleet(signs.map(model.signFromApi));
        const view = new page.FleetView(root);
        view.show(fleet);
        window.fleetUnderTest = {fleet, view};
        done(null);
    }, (e) => done(String(e)));
"""


class FleetPageTest(ConsoleTest):
    def counts(self):
        return BROWSER.text("#fleet-counts")

    def test_256_signs_by_zone_with_search_and_live_changes(self):
        # The page's drawing and selection, fed the list glowd is to give.
        BROWSER.login("viewer")
        BROWSER.go("fleet", "#fleet-list .card")
        self.assertIsNone(BROWSER.driver.execute_async_script(FLEET))
        self.assertEqual(len(BROWSER.visible(".card")), 256)
        self.assertEqual(self.counts(), "在线 224 · 离线 32 · 共 256")
        self.assertEqual([e.text for e in BROWSER.all(".zone h2")],
                         ["区域1 · 东区", "区域2 · 西区", "区域3 · 南区", "区域4 · 北区"])
        card = BROWSER.find('.card[data-sign="路口9"]')
        self.assertIn("192 × 64", card.text)
        self.assertIn("在线", card.text)
        BROWSER.shots("fleet", self)

        Select(BROWSER.find("#fleet-zone")).select_by_visible_text("区域2 · 西区")
        self.assertEqual(len(BROWSER.visible(".card")), 64)
        self.assertEqual(self.counts(), "在线 64 · 离线 0 · 共 64（全部 256 块）")
        self.assertEqual([e.text for e in BROWSER.visible(".zone h2")], ["区域2 · 西区"])
        BROWSER.find("#fleet-search").send_keys("路口1")
        # In zone 2 (crossings 1, 5, 9, ...): 路口1, 路口13, 路口17, 路口101, ...
        names = [c.get_attribute("data-sign") for c in BROWSER.visible(".card")]
        self.assertTrue(names and all(n.startswith("路口1") for n in names), names)
        self.assertEqual(len(names), len([i for i in range(256)
                                          if i % 4 == 1 and str(i).startswith("1")]))
        BROWSER.find("#fleet-search").send_keys("x")
        self.assertTrue(BROWSER.visible("#fleet-none"))
        BROWSER.find("#fleet-search").send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)
        Select(BROWSER.find("#fleet-zone")).select_by_visible_text("全部区域")
        self.assertEqual(len(BROWSER.visible(".card")), 256)

        # Online events as the stream hands them on: by address, by name alone,
        # and one for a sign the list does not have.
        changed = BROWSER.run("""
            const {fleet, view} = window.fleetUnderTest;
            const apply = (e) => { const s = fleet.apply(e); if (s) view.update(s); return !!s; };
            return [apply({sign: "路口8", zone: 1, crossing: 8, state: 1, online: true,
                           time: "2024-05-01T02:00:00.000Z"}),
                    apply({sign: "路口9", zone: null, crossing: null, state: 0, online: false,
                           time: "2024-05-01T02:00:00.000Z"}),
                    apply({sign: "新屏", zone: 9, crossing: 1, state: 1, online: true})];
        """)
        self.assertEqual(changed, [True, True, False])
        self.assertEqual(BROWSER.find('.card[data-sign="路口8"]').get_attribute("data-state"),
                         "1")
        self.assertIn("离线", BROWSER.find('.card[data-sign="路口9"]').text)
        self.assertEqual(self.counts(), "在线 224 · 离线 32 · 共 256")


# ---------------------------------------------------------------- the text editor

MARKUP = """
const done = arguments[arguments.length - 1];
import("/assets/js/pages/text-editor.js").then((editor) => done({
    parsed: arguments[0].map((m) => editor.parseMarkup(m)),
    encoded: arguments[1].map(([text, colour]) => editor.encodeLine(text, colour)),
}), (e) => done(String(e)));
"""


class TextMarkupTest(unittest.TestCase):
    """The editor reads back what it stored (lines and colours out of the
    controller markup, lengths in GBK bytes) and gives up on what it cannot
    show rather than lose part of it."""

    def test_markup_to_lines_and_lines_to_text(self):
        red, green, yellow = 0, 1, 2
        parse = [
            ("\\F宋体\\S16\\C1\\Z008前方拥堵\\n\\C2\\Z008减速慢行\\n",
             {"font": "宋体", "size": 16, "lines": [{"text": "前方拥堵", "colour": red},
                                                   {"text": "减速慢行", "colour": green}]}),
            # One byte an ASCII character, two the others; "\\" and "{" are text.
            ("\\F黑体\\S24\\C3\\Z006A{\\B中\\n",
             {"font": "黑体", "size": 24, "lines": [{"text": "A{\\B中", "colour": yellow}]}),
            # An empty line, and two segments of one colour.
            ("\\F宋体\\S16\\C1\\Z002前\\n\\n\\C2\\Z002后\\C2\\Z002方\\n",
             {"font": "宋体", "size": 16, "lines": [{"text": "前", "colour": red},
                                                   {"text": "", "colour": red},
                                                   {"text": "后方", "colour": green}]}),
            ("\\F宋体\\S16\\C1\\Z002前\\C2\\Z002后\\n", None),  # two colours in a line
            ("\\F宋体\\S16\\C1\\Z010前\\n", None),  # a length past the end
            ("\\F宋体\\S16\\C1\\Z003前方\\n", None),  # a length inside a character
            ("\\F宋体\\S16\\C4\\Z002前\\n", None),  # no such colour
            ("\\F宋体\\S16\\X1\\n", None),  # not what the editor writes
            ("前方\\n", None),
        ]
        encode = [(("前方拥堵", red), "{red}前方拥堵"), (("a{b", green), "{green}a{{b"),
                  (("", yellow), "{yellow}")]
        BROWSER.open("/")
        result = BROWSER.driver.execute_async_script(
            MARKUP, [m for m, _ in parse], [list(args) for args, _ in encode])
        self.assertIsInstance(result, dict, result)
        for (markup, expected), got in zip(parse, result["parsed"]):
            with self.subTest(markup=markup):
                self.assertEqual(got, expected)
        for (args, expected), got in zip(encode, result["encoded"]):
            with self.subTest(line=args):
                self.assertEqual(got, expected)


# ---------------------------------------------------------------- the live stream

class Relay:
    """A TCP relay in front of glowd that keeps what callers send and can cut
    every connection at once, as a network would."""

    def __init__(self, port):
        self.upstream = port
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.sent = []
        self.sockets = []
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.upstream))
            record = bytearray()
            with self.lock:
                self.sent.append(record)
                self.sockets += [client, upstream]
            threading.Thread(target=self.pump, args=(client, upstream, record),
                             daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, None),
                             daemon=True).start()

    def pump(self, source, target, record):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if record is not None:
                    with self.lock:
                        record += data
                target.sendall(data)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.sockets = []

    def requests(self, path):
        """The heads of the requests for `path`, as sent."""
        with self.lock:
            text = b"".join(bytes(r) for r in self.sent).decode("utf-8", "replace")
        return re.findall(r"GET %s HTTP/1\.1\r\n.*?\r\n\r\n" % re.escape(path), text, re.S)

    def targets(self):
        """Every request's method and address."""
        with self.lock:
            text = b"".join(bytes(r) for r in self.sent).decode("utf-8", "replace")
        return re.findall(r"^[A-Z]+ \S+ HTTP/1\.1\r$", text, re.M)

    def close(self):
        self.server.close()
        self.cut()


class LiveStreamTest(ConsoleTest):
    def test_the_stream_resumes_from_the_last_event_after_a_cut(self):
        relay = Relay(SERVICE.port)
        watcher = Events(SERVICE, api_login("admin"))
        try:
            BROWSER.driver.get("http://127.0.0.1:%d/" % relay.port)
            BROWSER.run("sessionStorage.clear()")
            BROWSER.driver.get("http://127.0.0.1:%d/#/log" % relay.port)
            BROWSER.wait(lambda: BROWSER.visible("#login-name"))
            BROWSER.find("#login-name").send_keys("viewer")
            BROWSER.find("#login-password").send_keys(PASSWORDS["viewer"], Keys.ENTER)
            self.wait_for(lambda: BROWSER.visible("#log-rows tr[data-id]"))
            self.wait_for(lambda: BROWSER.text("#live-state") == "实时：已连接")
            token = BROWSER.token()
            # An event the console gets, so that it has an id to resume from.
            add_user("live3")
            _, seen = watcher.next("log", lambda e: "live3" in e["message"], timeout=15)
            self.wait_for(lambda: "live3" in BROWSER.text("#log-rows"), timeout=15)

            relay.cut()
            self.wait_for(lambda: BROWSER.text("#live-state") != "实时：已连接", "no cut seen")
            add_user("live4")
            watcher.next("log", lambda e: "live4" in e["message"], timeout=15)
            self.wait_for(lambda: BROWSER.text("#live-state") == "实时：已连接",
                          "not reconnected", timeout=15)
            self.wait_for(lambda: "live4" in BROWSER.text("#log-rows"), timeout=15)

            heads = relay.requests("/api/v1/events")
            self.assertGreaterEqual(len(heads), 2)
            self.assertNotIn("last-event-id", heads[0].lower())
            resumed = re.search(r"(?im)^last-event-id: (\d+)\r$", heads[-1])
            self.assertIsNotNone(resumed, heads[-1])
            self.assertGreaterEqual(int(resumed.group(1)), seen)
            for head in heads:
                given = re.search(r"(?im)^authorization: Bearer (\S+)\r$", head)
                self.assertEqual(given.group(1) if given else None, token)
            # Never in an address: only in headers.
            self.assertFalse([t for t in relay.targets() if token in t])
        finally:
            watcher.close()
            relay.close()


if __name__ == "__main__":
    unittest.main()
