#!/usr/bin/python3
"""The console's site pages in a real browser (headless Chromium through
Selenium) against glowd on the demo site, with glowsim playing its
controllers on free loopback ports: the fleet with live online states, a
sign's text composed, previewed, sent with verify and held by the
controller, a group send with a flapping sign, what a viewer may not do,
and the fleet page's time to interactive with 256 signs.

The demo's registry (demo/data) is copied with glowsim's ports put in;
screenshots go to GLOW_CONSOLE_SHOTS as in the console's other test."""

import base64
import json
import os
import queue
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from urllib.parse import quote

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_test  # noqa: E402  (the browser and the requests)
from api_test import Glowd, add_users, glowctl  # noqa: E402
from console_test import PASSWORDS, Browser, ConsoleTest, api, api_login  # noqa: E402

GLOWSIM = os.environ["GLOWSIM"]
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo")
FLEET_SIZE = 256
# 人民路-中口 (2.3, behind the relay server) comes and goes this often.
FLAP_MS = 700

DATA = None
SIM = None
SPARE = None
SERVICE = None
BROWSER = None
LARGE = None  # the 256-sign site: (data folder, glowd)


class Glowsim:
    """glowsim on a site file; its endpoints as it prints them, commands on
    its standard input."""

    def __init__(self, *args):
        self.process = subprocess.Popen([GLOWSIM, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, bufsize=1)
        self.endpoints = {}
        for line in self.process.stdout:
            line = line.strip()
            if line == "ready":
                break
            found = re.match(r"(controller|server) (\S+) (tcp|udp) 127\.0\.0\.1:(\d+)", line)
            if found:
                self.endpoints[found.group(2)] = int(found.group(4))
        else:
            raise RuntimeError("glowsim did not start")
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def dump(self):
        """The state of every controller, as glowsim writes it."""
        while not self.lines.empty():
            self.lines.get_nowait()
        self.process.stdin.write("dump\n")
        text = ""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                text += self.lines.get(timeout=0.5)
            except queue.Empty:
                continue
            try:
                return json.loads(text)
            except ValueError:
                continue
        raise AssertionError("no dump from glowsim: " + text[:200])

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_site(folder):
    """The demo's glowsim site file with every port left to the system."""
    with open(os.path.join(DEMO, "site.json"), encoding="utf-8") as f:
        site = json.load(f)
    for endpoint in site["controllers"] + site["servers"]:
        for kind in ("tcp", "udp"):
            if kind in endpoint:
                endpoint[kind] = 0
    path = os.path.join(folder, "site.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(site, f)
    return path


def write_ini(folder, name, text):
    """A registry file as glowdesk writes it: GBK, CRLF."""
    with open(os.path.join(folder, name), "wb") as f:
        f.write(text.replace("\r\n", "\n").replace("\n", "\r\n").encode("gbk"))


def demo_site(folder, sim, spare_port):
    """The demo's registry with the ports glowsim took."""
    ports = {"47101": sim.endpoints["1.1"], "47102": sim.endpoints["1.2"],
             "47201": sim.endpoints["center"], "47109": spare_port}
    for name in os.listdir(os.path.join(DEMO, "data")):
        with open(os.path.join(DEMO, "data", name), encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"(?m)^端口=(\d+)$", lambda m: "端口=%d" % ports.get(m.group(1),
                                                                       int(m.group(1))), text)
        write_ini(folder, name, text)


def large_site(folder, count):
    """`count` signs in 8 zones, none with a controller."""
    zones = "".join("[区域%d]\n区域号=%d\n区域名=第%d片区\n" % (z, z, z) for z in range(1, 9))
    write_ini(folder, "area.ini", zones)
    port = free_port()
    devices = "".join(
        "[设备%d]\n名称=路口%03d\n区域号=%d\n路口号=%d\n方式=0\n模式=0\nIP地址=127.0.0.1\n"
        "端口=%d\n串口=\n波特率=0\n超时=200\n服务器=\n" % (i, i, i % 8 + 1, i // 8 + 1, port)
        for i in range(count))
    write_ini(folder, "dev.ini", devices)
    write_ini(folder, "server.ini", "")
    with open(os.path.join(DEMO, "data", "set.ini"), encoding="utf-8") as f:
        write_ini(folder, "set.ini", f.read())


def setUpModule():
    global DATA, SIM, SPARE, SERVICE, BROWSER, LARGE
    DATA = tempfile.mkdtemp(prefix="glowd-site-")
    SIM = Glowsim("--site", free_site(DATA), "--flap", "center/2.3:%d" % FLAP_MS)
    SPARE = free_port()
    demo_site(DATA, SIM, SPARE)
    add_users(DATA)
    SERVICE = Glowd(DATA)
    console_test.SERVICE = SERVICE
    BROWSER = Browser("http://127.0.0.1:%d" % SERVICE.port)
    console_test.BROWSER = BROWSER


def tearDownModule():
    if BROWSER:
        BROWSER.quit()
    if SERVICE:
        code, errors = SERVICE.stop()
        assert code == 0, errors
    if SIM:
        SIM.stop()
    shutil.rmtree(DATA, ignore_errors=True)


def sign_path(name):
    return "/api/v1/signs/" + quote(name)


def card_state(name):
    # Read in the page at once: the list may be drawn anew at any time.
    return BROWSER.run("return document.querySelector(arguments[0])?.dataset.state ?? null",
                       '.card[data-sign="%s"]' % name)


def ensure_text(token, sign, lines):
    """A program with one area holding `lines` on `sign` (made if missing)."""
    path = sign_path(sign)
    if not api("GET", path, token)[2]["programs"]:
        assert api("POST", path + "/programs", token)[0] == 201
        assert api("POST", path + "/programs/0/areas", token)[0] == 201
    status, _, body = api("PUT", path + "/programs/0/areas/0/text", token, {"lines": lines})
    assert status == 200, body


def bmp(width, height):
    """A 24-bit BMP: an amber arrow on black."""
    row = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            lit = abs(y - height // 2) < (x % 32) // 2
            line += b"\x00\xbf\xff" if lit else b"\x00\x00\x00"
        pixels += line + b"\x00" * (row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835,
                       0, 0)
    return header + info + bytes(pixels)


def latest_job(token, kind):
    _, _, body = api("GET", "/api/v1/jobs", token)
    return next((j for j in body["jobs"] if j["kind"] == kind), None)


# ---------------------------------------------------------------- 大屏

class FleetTest(ConsoleTest):
    def test_signs_come_online_and_a_stopped_controller_goes_offline(self):
        # The spare sign gets a controller of its own for this test.
        spare = Glowsim("--tcp", "%d/1.9" % SPARE)
        try:
            BROWSER.login("viewer")
            BROWSER.go("fleet", "#fleet-list .card")
            self.assertEqual([e.text for e in BROWSER.all(".zone h2")],
                             ["区域1 · 中山路", "区域2 · 人民路"])
            for name in ("中山路-北口", "中山路-南口", "人民路-东口", "人民路-西口",
                         "中山路-备用屏"):
                with self.subTest(sign=name):
                    self.wait_for(lambda: card_state(name) in ("1", "2"),
                                  name + " not online", timeout=20)
            north = BROWSER.run(
                "return document.querySelector('.card[data-sign=\"中山路-北口\"]').innerText")
            self.assertIn("128 × 32", north)
            self.assertIn("在线", north)
            # Changes come on the stream: the list is never drawn anew.
            BROWSER.run("window.drawnList = document.getElementById('fleet-list')")
            BROWSER.shots("fleet-site", self)

            # A new program elsewhere (here through the API) shows in its card.
            ensure_text(api_login("operator"), "人民路-西口", ["{red}道路施工"])
            self.wait_for(lambda: re.search(r"节目\s+1\b", BROWSER.run(
                "return document.querySelector('.card[data-sign=\"人民路-西口\"]').innerText")),
                "the programs count did not follow", timeout=15)

            spare.stop()
            self.wait_for(lambda: card_state("中山路-备用屏") == "0",
                          "a stopped controller stays online", timeout=30)
            self.assertIn("离线", BROWSER.run(
                "return document.querySelector('.card[data-sign=\"中山路-备用屏\"]').innerText"))
            self.assertTrue(BROWSER.run(
                "return window.drawnList === document.getElementById('fleet-list')"))
            _, _, listed = api("GET", "/api/v1/signs", BROWSER.token())
            online = sum(1 for s in listed["signs"] if s["state"] != 0)
            self.wait_for(lambda: BROWSER.text("#fleet-counts").startswith(
                "在线 %d · 离线 %d" % (online, len(listed["signs"]) - online)))

            # A card opens its sign.
            BROWSER.run("document.querySelector('.card[data-sign=\"中山路-北口\"] a').click()")
            self.wait_for(lambda: BROWSER.visible("#sign-facts"), "the sign did not open")
            self.assertEqual(BROWSER.text("#sign-title"), "中山路-北口")
        finally:
            spare.stop()


# ---------------------------------------------------------------- one sign

class SignPageTest(ConsoleTest):
    SIGN = "中山路-北口"

    def open_sign(self, user, sign=SIGN):
        BROWSER.login(user)
        BROWSER.go("sign/" + quote(sign), "#sign-facts div")
        self.wait_for(lambda: BROWSER.attribute("#sign-screen", "aria-busy") == "false")

    def preview(self, state):
        self.wait_for(lambda: BROWSER.attribute("#text-form", "data-preview") == state,
                      "the preview is not " + state)

    def line(self, index, text, colour):
        rows = BROWSER.all("#text-lines li")
        while len(rows) <= index:
            BROWSER.find("#text-add-line").click()
            rows = BROWSER.all("#text-lines li")
        field = rows[index].find_element(By.CSS_SELECTOR, ".line-text")
        field.clear()
        field.send_keys(text)
        Select(rows[index].find_element(By.CSS_SELECTOR, ".line-colour")) \
            .select_by_visible_text(colour)

    def test_compose_preview_send_with_verify_and_the_controller_holds_it(self):
        self.open_sign("operator")
        token = BROWSER.token()
        if not BROWSER.all("#sign-areas tr[data-area]"):
            BROWSER.find("#program-add").click()
            self.wait_for(lambda: BROWSER.all("#sign-programs tr[data-program]"))
            BROWSER.find("#area-add").click()
        else:
            BROWSER.find("#sign-areas .edit-area").click()
        self.wait_for(lambda: BROWSER.visible("#text-form"), "no editor")
        program = int(BROWSER.attribute("#sign-program", "value"))
        area = int(BROWSER.attribute("#sign-areas tr.chosen", "data-area"))
        area_path = "%s/programs/%d/areas/%d" % (sign_path(self.SIGN), program, area)

        # Two coloured lines, centred: drawn by glowd before anything is stored.
        self.line(0, "前方拥堵", "红")
        self.line(1, "减速慢行", "绿")
        Select(BROWSER.find("#text-horizontal")).select_by_visible_text("居中")
        self.preview("ready")
        size = BROWSER.run("const i = document.getElementById('text-preview');"
                           "return i.complete ? [i.naturalWidth, i.naturalHeight] : null")
        self.assertEqual(size, [128, 32])
        self.assertEqual(api("GET", area_path, token)[2].get("contentLength", 0), 0)

        # What the editor refuses shows as it words it, and nothing is drawn.
        # 1000 bytes of GBK on a line: more than an area holds.
        long_line = "拥" * 500
        BROWSER.run("const f = document.querySelector('#text-lines .line-text');"
                    "f.value = arguments[0]; f.dispatchEvent(new Event('input'))", long_line)
        self.preview("refused")
        status, _, refusal = api("POST", area_path + "/text-preview", token,
                                 {"lines": ["{red}" + long_line, "{green}减速慢行"],
                                  "horizontal": 1, "vertical": 0})
        self.assertEqual(status, 422)
        self.assertEqual(BROWSER.text("#text-error"), refusal["error"]["message"])
        self.line(0, "前方拥堵", "红")
        self.preview("ready")
        self.assertFalse(BROWSER.visible("#text-error"))
        BROWSER.shots("sign-editor", self)

        BROWSER.find("#text-save").click()
        self.wait_for(lambda: BROWSER.text("#area-message") == "文字已保存", "not saved")
        markup = api("GET", area_path, token)[2]["markup"]
        self.assertRegex(markup, r"\\C1.*前方拥堵.*\\C2.*减速慢行")
        # Opened again, the editor shows what is stored.
        BROWSER.find('#sign-areas tr[data-area="%d"] .edit-area' % area).click()
        self.wait_for(lambda: BROWSER.run(
            "return [...document.querySelectorAll('#text-lines li')].map((r) =>"
            " [r.querySelector('.line-text').value, r.querySelector('.line-colour').value])")
            == [["前方拥堵", "0"], ["减速慢行", "1"]], "the stored text is not shown")
        # The screen shows the stored area at its place, and the animation.
        self.wait_for(lambda: BROWSER.run(
            "return [...document.querySelectorAll('#sign-screen img')]"
            ".some((i) => i.complete && i.naturalWidth === 128)"), "the area is not drawn")
        self.wait_for(lambda: BROWSER.run(
            "const a = document.getElementById('sign-animation');"
            "return a.complete && a.naturalWidth > 0"), "no animated preview", timeout=20)

        # Sent with verify: the final message is the job's, the controller
        # holds both lines in their colours.
        BROWSER.find("#send-verify").click()
        BROWSER.find("#send").click()
        self.wait_for(lambda: BROWSER.attribute("#transfer-job", "data-state")
                      in ("succeeded", "failed"), "the send did not end", timeout=60)
        job = latest_job(token, "send")
        self.assertEqual(job["state"], "succeeded", job["message"])
        self.assertTrue(job["result"]["verified"])
        self.assertEqual(BROWSER.text("#transfer-job-message"), job["message"])
        self.assertEqual(BROWSER.attribute("#transfer-job-bar", "value"),
                         str(job["progress"]["maximum"]))
        held = [c for c in SIM.dump()["controllers"] if c["configuredId"] == "1.1"][0]
        stored = b"".join(bytes.fromhex(p["hex"]) for p in held["programs"])
        self.assertRegex(stored, re.compile("\\\\C1\\\\Z\\d+前方拥堵\\\\n\\\\C2\\\\Z\\d+减速慢行"
                                            .encode("gbk")))
        BROWSER.shots("sign-sent", self)

        # Fetched back: the job's final message, the program still there.
        BROWSER.find("#fetch").click()
        self.wait_for(lambda: (latest_job(token, "fetch") or {}).get("state")
                      in ("succeeded", "failed"), "the fetch did not end", timeout=60)
        fetched = latest_job(token, "fetch")
        self.assertEqual(fetched["state"], "succeeded", fetched["message"])
        self.wait_for(lambda: BROWSER.text("#transfer-job-message") == fetched["message"])
        self.wait_for(lambda: BROWSER.all("#sign-areas tr[data-area]"), "no area after the fetch")

        # The controller's clock: read, then set from glowd's.
        for button, expected in (("#clock-read", r"^大屏当前时间:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$"),
                                 ("#clock-sync", r"^校时成功$")):
            with self.subTest(button=button):
                BROWSER.run("document.getElementById('controller-clock').textContent = ''")
                BROWSER.find(button).click()
                self.wait_for(lambda: BROWSER.text("#controller-clock"))
                self.assertRegex(BROWSER.text("#controller-clock"), expected)

        # The log has it all, with the operator as the user.
        BROWSER.go("log", "#log-rows tr[data-id]")
        expected = {(self.SIGN, "节目修改", ""), (self.SIGN, "下发节目", "下发成功"),
                    (self.SIGN, "校验节目", job["message"]), (self.SIGN, "校时", "校时成功")}
        # Read at once: entries coming in redraw the table.
        mine = lambda: {(r[1], r[4], r[9]) for r in BROWSER.run(
            "return [...document.querySelectorAll('#log-rows tr[data-id]')]"
            ".map((r) => [...r.cells].map((c) => c.innerText))") if r[6] == "operator"}
        self.wait_for(lambda: expected <= mine(), "the log lacks the operator's entries")

    def test_a_picture_and_a_clock_in_an_area(self):
        sign = "人民路-东口"
        ensure_text(api_login("operator"), sign, ["{red}占位"])
        self.open_sign("operator", sign)
        BROWSER.find("#sign-areas .edit-area").click()
        self.wait_for(lambda: BROWSER.visible("#picture-form"), "no editor")
        area_path = sign_path(sign) + "/programs/0/areas/0"
        token = BROWSER.token()

        # No file: the page says so; a BMP: the area becomes a picture.
        BROWSER.find("#picture-upload").click()
        self.wait_for(lambda: BROWSER.text("#picture-error") == "请选择一个BMP文件")
        picture = os.path.join(DATA, "arrow.bmp")
        with open(picture, "wb") as f:
            f.write(bmp(128, 32))
        BROWSER.find("#picture-file").send_keys(picture)
        BROWSER.find("#picture-upload").click()
        self.wait_for(lambda: BROWSER.text("#area-message") == "已设置图片“arrow.bmp”",
                      "the picture was not set")
        self.assertEqual(api("GET", area_path, token)[2]["typeName"], "图片形式")
        self.wait_for(lambda: "图片形式" in BROWSER.text("#sign-areas"))
        # Not a BMP: the service's refusal, as it says it.
        wrong = os.path.join(DATA, "wrong.bmp")
        with open(wrong, "wb") as f:
            f.write(b"not a picture")
        BROWSER.find("#picture-file").send_keys(wrong)
        BROWSER.find("#picture-upload").click()
        self.wait_for(lambda: BROWSER.visible("#picture-error"), "no refusal")
        status, _, refusal = api("PUT", area_path + "/picture", token,
                                 {"bmp": base64.b64encode(b"not a picture").decode(),
                                  "name": "wrong.bmp"})
        self.assertEqual(status, 422)
        self.assertEqual(BROWSER.text("#picture-error"), refusal["error"]["message"])

        # A clock: tried first (nothing stored), then set.
        Select(BROWSER.find("#clock-colour")).select_by_visible_text("绿")
        BROWSER.find("#clock-prefix").send_keys("北京时间")
        for part in ("hour", "minute"):
            BROWSER.tick('.clock-part[value="%s"]' % part)
        BROWSER.find("#clock-try").click()
        self.wait_for(lambda: BROWSER.text("#clock-preview"), "no clock preview")
        self.assertRegex(BROWSER.text("#clock-preview"), r"^北京时间\d{4}$")
        self.assertEqual(api("GET", area_path, token)[2]["typeName"], "图片形式")
        BROWSER.find("#clock-set").click()
        self.wait_for(lambda: BROWSER.text("#area-message") == "已设为时钟", "no clock set")
        self.assertEqual(api("GET", area_path, token)[2]["typeName"], "时间形式")
        self.wait_for(lambda: "时间形式" in BROWSER.text("#sign-areas"))
        BROWSER.shots("sign-clock", self)

    def test_a_viewer_sees_no_write_control_and_the_api_refuses(self):
        # A sign with something to show.
        ensure_text(api_login("operator"), "中山路-南口", ["{green}一路平安", "{yellow}减速慢行"])
        self.open_sign("viewer", "中山路-南口")
        self.wait_for(lambda: BROWSER.run(
            "const i = document.querySelector('#sign-screen img');"
            "return !!i && i.complete && i.naturalWidth > 0"), "nothing drawn on the screen")
        token = BROWSER.token()
        self.assertEqual(BROWSER.all("[data-write]"), [])
        self.assertEqual(BROWSER.all("#send, #fetch, #area-editor, #text-form, #program-add"), [])
        self.assertTrue(BROWSER.visible("#clock-read"))
        self.wait_for(lambda: BROWSER.run(
            "const a = document.getElementById('sign-animation');"
            "return a.complete && a.naturalWidth > 0"), "no animated preview", timeout=20)
        BROWSER.shots("sign-viewer", self)
        # Another program changes the sign meanwhile: the open page follows.
        programs = "#sign-programs tr[data-program]"
        shown = len(BROWSER.all(programs))
        made = glowctl(DATA, "program", "add", "中山路-南口")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.wait_for(lambda: len(BROWSER.all(programs)) == shown + 1,
                      "the page did not show glowctl's new program")
        made = glowctl(DATA, "program", "delete", "中山路-南口", str(shown))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.wait_for(lambda: len(BROWSER.all(programs)) == shown,
                      "the page did not drop the program glowctl deleted")
        # A link to a sign that is not there says so in the console's words.
        BROWSER.go("sign/" + quote("中山路-旧屏"), "#sign-error")
        self.assertEqual(BROWSER.text("#sign-error"), "没有名为“中山路-旧屏”的屏：它已被删除或改名")
        BROWSER.go("group", "#forbidden")
        self.assertEqual(BROWSER.all("#group-form"), [])
        for method, path, body in (
                ("POST", sign_path(self.SIGN) + "/send", {"verify": True}),
                ("POST", sign_path(self.SIGN) + "/fetch", None),
                ("PUT", sign_path(self.SIGN) + "/programs/0/areas/0/text", {"lines": ["x"]}),
                ("PUT", sign_path(self.SIGN) + "/clock", None),
                ("POST", "/api/v1/group-send", {"source": self.SIGN,
                                                "targets": ["中山路-南口"]})):
            with self.subTest(path=path):
                status, _, refusal = api(method, path, token, body)
                self.assertEqual(status, 403)
                self.assertEqual(refusal["error"]["code"], "forbidden")


# ---------------------------------------------------------------- 群发

class GroupSendTest(ConsoleTest):
    SOURCE = "中山路-南口"

    def test_group_send_with_a_flapping_sign(self):
        operator = api_login("operator")
        # Something to send.
        ensure_text(operator, self.SOURCE, ["{yellow}注意安全"])

        BROWSER.login("operator")
        BROWSER.go("group", "#group-targets .sign-box")
        Select(BROWSER.find("#group-source")).select_by_value(self.SOURCE)
        # Zone 人民路 as a whole (人民路-中口 comes and goes), and two of 中山路:
        # one that answers, the spare that has no controller.
        zone = BROWSER.find('.zone-box[data-zone="2"]')
        zone.click()
        self.assertEqual(sorted(b.get_attribute("value") for b in BROWSER.all(".sign-box")
                                if b.is_selected()), ["人民路-东口", "人民路-中口", "人民路-西口"])
        for name in ("中山路-北口", "中山路-备用屏"):
            BROWSER.tick('.sign-box[value="%s"]' % name)
        self.assertEqual(BROWSER.text("#group-chosen"), "已选 5 块")
        cycles = BROWSER.find("#group-cycles")
        cycles.clear()
        cycles.send_keys("3")
        BROWSER.find("#group-start").click()
        self.wait_for(lambda: BROWSER.attribute("#group-job", "data-state")
                      in ("succeeded", "failed"), "the group send did not end", timeout=120)
        job = latest_job(operator, "group-send")
        summary = job["result"]
        self.assertIn("中山路-备用屏", summary["failed"])
        self.assertIn("中山路-北口", summary["sent"])
        self.assertEqual(BROWSER.text("#group-outcome"),
                         "失败的大屏：" + "、".join(summary["failed"]))
        # Every repeat's caption, in order (the spare fails in each cycle).
        self.assertEqual(summary["repeats"], ["循环群发-剩余2次重发", "循环群发-剩余1次重发"])
        self.assertEqual([li.text for li in BROWSER.all("#group-captions li")
                          if li.text.startswith("循环群发")], summary["repeats"])
        # Each sign's row: its outcome at the end, and a line a cycle as its
        # log entry came in.
        rows = {r.get_attribute("data-sign"): r for r in BROWSER.all("#group-rows tr")}
        self.assertEqual(len(rows), 5)
        for name in summary["sent"] + summary["failed"]:
            with self.subTest(sign=name):
                self.assertEqual(rows[name].get_attribute("data-result"),
                                 "failed" if name in summary["failed"] else "sent")
        self.wait_for(lambda: rows["中山路-备用屏"].text.startswith("中山路-备用屏 第3轮：失败"),
                      "the spare's third cycle not shown")
        self.assertIn("第1轮：成功", rows["中山路-北口"].text)
        BROWSER.shots("group", self)


# ---------------------------------------------------------------- 256 signs

class FleetSizeTest(ConsoleTest):
    def test_time_to_interactive_with_256_signs(self):
        folder = tempfile.mkdtemp(prefix="glowd-large-")
        service = None
        base = BROWSER.base
        try:
            large_site(folder, FLEET_SIZE)
            add_users(folder)
            service = Glowd(folder)
            BROWSER.base = "http://127.0.0.1:%d" % service.port
            BROWSER.login("viewer")
            # A fresh load of the page, as a bookmark opens it.
            BROWSER.open("/#/fleet")
            BROWSER.driver.refresh()
            self.wait_for(lambda: BROWSER.run(
                "return performance.getEntriesByName('fleet-interactive').length"),
                "the fleet page never became interactive", timeout=30)
            interactive, drawn = BROWSER.run(
                "return ['fleet-interactive', 'fleet-drawn'].map("
                "(n) => performance.getEntriesByName(n)[0].duration)")
            print("fleet page, %d signs: interactive %.0f ms after the page was opened "
                  "(list drawn %.0f ms after the page started)" % (FLEET_SIZE, interactive, drawn),
                  file=sys.stderr)
            self.assertLess(interactive, 10000)
            self.assertEqual(len(BROWSER.visible(".card")), FLEET_SIZE)
            BROWSER.find("#fleet-search").send_keys("路口00")
            self.assertEqual(len(BROWSER.visible(".card")), 10)
            Select(BROWSER.find("#fleet-zone")).select_by_visible_text("区域3 · 第3片区")
            self.assertEqual([c.get_attribute("data-sign") for c in BROWSER.visible(".card")],
                             ["路口002"])
        finally:
            BROWSER.base = base
            if service:
                service.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
