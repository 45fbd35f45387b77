#!/usr/bin/python3
"""The console's site pages in a real browser (headless Chromium through
Selenium) against glowd on the demo site, with glowsim playing its
controllers on free loopback ports: the fleet with live online states, a
sign's text composed, previewed, sent with verify and held by the
controller, a group send with a flapping sign, what a viewer may not do,
and the fleet page's time to interactive with 256 signs.

The demo's registry (demo/data) is copied with glowsim's ports put in;
screenshots go to GLOW_CONSOLE_SHOTS as in the console's other test."""

import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_test  # noqa: E402  (the browser and the requests)
from api_test import Glowd, glowctl  # noqa: E402
from console_test import PASSWORDS, Browser  # noqa: E402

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
    shutil.copy(os.path.join(DEMO, "data", "set.ini"), folder)
    write_ini(folder, "set.ini", open(os.path.join(DEMO, "data", "set.ini"),
                                      encoding="utf-8").read())


def add_users(folder):
    for name, role in (("admin", "administrator"), ("operator", "operator"),
                       ("viewer", "viewer")):
        made = glowctl(folder, "user", "add", name, "--role", role, password=PASSWORDS[name])
        assert made.returncode == 0, made.stderr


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


if __name__ == "__main__":
    unittest.main()
