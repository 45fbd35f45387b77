#!/usr/bin/python3
"""The console on a fleet of two glowd nodes in a real browser (headless
Chromium through Selenium): nodes A and B on one PostgreSQL database of the
test cluster (a database of this test's own, so that no other test's nodes
hear its notifications), each with its own registry and glowsim playing its
controllers. The console on A shows both nodes' signs live, follows a job
that B runs for one of B's signs, shows B's signs as 节点离线 (not offline)
when B stops or freezes, and their states again when B is back.

Both registries use the address zone 1, crossing 1, so that a console
keeping signs by address alone would lose one. Screenshots go to
GLOW_CONSOLE_SHOTS as in the console's other tests."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_test  # noqa: E402  (the browser and the requests)
from api_test import Glowd, glowctl  # noqa: E402
from console_site_test import DEMO, Glowsim, write_ini  # noqa: E402
from console_test import PASSWORDS, Browser, ConsoleTest, api, api_login  # noqa: E402

# The heartbeat limit of both nodes: short, so that a frozen node shows
# away soon; the browser must show it within the limit and a little.
OFFLINE_AFTER_S = 3
# The registries: (name, zone, crossing) per node, and each node's zones.
SIGNS = {
    "a": [("中山路-北口", 1, 1), ("中山路-南口", 1, 2)],
    "b": [("中山路-东口", 1, 1), ("人民路-西口", 2, 2)],
}
ZONES = {"a": [(1, "中山路")], "b": [(1, "中山路"), (2, "人民路")]}

DATABASE = None  # (admin URL, database name, URL of the test's database)
WORK = None
SIMS = {}
NODES = {}      # "a"/"b" -> Glowd
NAMES = {}      # "a"/"b" -> node name
BROWSER = None


def psql(url, statement):
    done = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", url, "-c", statement],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def make_database():
    with open(os.environ["GLOW_TEST_POSTGRES_URL_FILE"], encoding="utf-8") as f:
        admin = f.read().strip()
    name = "console_fleet_" + uuid.uuid4().hex[:12]
    psql(admin, "CREATE DATABASE " + name)
    return admin, name, re.sub(r"/[^/?]*(\?.*)?$", "/" + name, admin)


def start_sim(node):
    SIMS[node] = Glowsim(*[arg for _, zone, crossing in SIGNS[node]
                           for arg in ("--tcp", "0/%d.%d" % (zone, crossing))])


def write_devices(node):
    """The node's signs with the ports its glowsim took."""
    write_ini(os.path.join(WORK, node), "dev.ini", "".join(
        "[设备%d]\n名称=%s\n区域号=%d\n路口号=%d\n方式=0\n模式=0\nIP地址=127.0.0.1\n"
        "端口=%d\n串口=\n波特率=0\n超时=1000\n服务器=\n"
        % (i, name, zone, crossing, SIMS[node].endpoints["%d.%d" % (zone, crossing)])
        for i, (name, zone, crossing) in enumerate(SIGNS[node])))


def registry(node):
    folder = os.path.join(WORK, node)
    os.makedirs(folder)
    write_ini(folder, "area.ini", "".join("[区域%d]\n区域号=%d\n区域名=%s\n" % (i, z, n)
                                          for i, (z, n) in enumerate(ZONES[node])))
    write_devices(node)
    write_ini(folder, "server.ini", "")
    with open(os.path.join(DEMO, "data", "set.ini"), encoding="utf-8") as f:
        write_ini(folder, "set.ini", f.read())


def start_node(node):
    NODES[node] = Glowd(os.path.join(WORK, node), "--database", DATABASE[2],
                        "--node-name", NAMES[node],
                        "--node-secret-file", os.path.join(WORK, "secret"),
                        "--node-offline-after", "%ds" % OFFLINE_AFTER_S)


def stop_node(node):
    glowd = NODES.pop(node, None)
    if glowd is None:
        return
    if glowd.process.poll() is None:
        glowd.process.send_signal(signal.SIGCONT)  # a frozen one too
    code, errors = glowd.stop()
    assert code == 0, errors


def setUpModule():
    global DATABASE, WORK, BROWSER
    DATABASE = make_database()
    WORK = tempfile.mkdtemp(prefix="glowd-console-fleet-")
    # Names of this run: a node name is taken while its node lives.
    run = uuid.uuid4().hex[:6]
    NAMES.update({"a": "north-" + run, "b": "south-" + run})
    with open(os.path.join(WORK, "secret"), "w") as f:
        f.write(uuid.uuid4().hex + uuid.uuid4().hex)
    os.chmod(os.path.join(WORK, "secret"), 0o600)
    for node in ("a", "b"):
        start_sim(node)
        registry(node)
    for name, role in (("operator", "operator"), ("viewer", "viewer")):
        made = glowctl(os.path.join(WORK, "a"), "--database", DATABASE[2], "user", "add", name,
                       "--role", role, password=PASSWORDS[name])
        assert made.returncode == 0, made.stderr
    start_node("a")
    start_node("b")
    console_test.SERVICE = NODES["a"]
    BROWSER = Browser("http://127.0.0.1:%d" % NODES["a"].port)
    console_test.BROWSER = BROWSER


def tearDownModule():
    if BROWSER:
        BROWSER.quit()
    for node in list(NODES):
        stop_node(node)
    for sim in SIMS.values():
        sim.stop()
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)
    if DATABASE:
        psql(DATABASE[0], "DROP DATABASE IF EXISTS %s WITH (FORCE)" % DATABASE[1])


def cards():
    """{sign: (state, node, badge text, classes)} as the page shows them now."""
    return {c["sign"]: (c["state"], c["node"], c["badge"], c["classes"]) for c in BROWSER.run(
        "return [...document.querySelectorAll('#fleet-list .card')].map((c) => ({"
        "sign: c.dataset.sign, state: c.dataset.state, node: c.dataset.node ?? null,"
        "badge: c.querySelector('.badge').textContent, classes: c.className}))")}


# ---------------------------------------------------------------- the model

MODEL = """
const done = arguments[arguments.length - 1];
Promise.all([import("/assets/js/pages/fleet-model.js"), import("/assets/js/jobs.js")])
    .then(([model, jobs]) => {
        const sign = (node, name, zone, crossing, state) => model.signFromApi(
            {name, node, zone, crossing, state, nodeOffline: state === 3});
        const fleet = new model.Fleet([sign("a", "甲", 1, 1, 1), sign("b", "乙", 1, 1, 1),
                                       sign("b", "丙", 2, 1, 0), sign("c", "丁", 2, 2, 3)]);
        const state = () => Object.fromEntries([...fleet.signs.values()].map(
            (s) => [s.name, s.state]));
        const out = {size: fleet.signs.size};
        out.applied = fleet.apply({node: "b", zone: 1, crossing: 1, sign: "乙", state: 0})?.name;
        out.afterApply = state();
        out.unknownNode = fleet.apply({node: "z", zone: 1, crossing: 1, sign: "甲", state: 0});
        out.away = fleet.nodeOffline("b").map((s) => s.name);
        out.afterAway = state();
        out.counts = model.Fleet.counts([...fleet.signs.values()]);
        out.badges = [0, 1, 2, 3].map((s) => model.stateBadge({state: s}));
        // One glowd, no node anywhere: as before.
        const single = new model.Fleet([model.signFromApi({name: "戊", zone: 3, crossing: 4,
                                                           state: 1})]);
        out.single = single.apply({zone: 3, crossing: 4, sign: "戊", state: 0})?.state;
        out.places = [{job: 7, location: "/api/v1/jobs/7"},
                      {job: 7, node: "b", location: "/api/v1/nodes/b/jobs/7"}, 7]
            .map(jobs.jobPlace);
        const local = jobs.jobPlace({job: 7, location: "/api/v1/jobs/7"});
        const remote = jobs.jobPlace({job: 7, node: "b", location: "/api/v1/nodes/b/jobs/7"});
        out.events = [
            [local, {id: 7}, null], [local, {id: 7, node: "a"}, "a"],
            [local, {id: 7, node: "b"}, "a"], [local, {id: 7, node: "a"}, undefined],
            [local, {id: 8}, null], [remote, {id: 7, node: "b"}, "a"],
            [remote, {id: 7, node: "a"}, "a"], [remote, {id: 7}, "a"],
        ].map(([place, event, self]) => jobs.isEventOf(place, event, self));
        done(out);
    }, (e) => done(String(e)));
"""


class FleetModelTest(ConsoleTest):
    def test_signs_of_several_nodes_their_events_and_jobs(self):
        BROWSER.login("viewer")
        out = BROWSER.driver.execute_async_script(MODEL)
        self.assertIsInstance(out, dict, out)
        # The same address on two nodes: two signs.
        self.assertEqual(out["size"], 4)
        # An event goes to its node's sign only; one of a node not listed
        # changes nothing.
        self.assertEqual(out["applied"], "乙")
        self.assertEqual(out["afterApply"], {"甲": 1, "乙": 0, "丙": 0, "丁": 3})
        self.assertIsNone(out["unknownNode"])
        # A node away: all its signs, and no other's.
        self.assertEqual(sorted(out["away"]), ["丙", "乙"])
        self.assertEqual(out["afterAway"], {"甲": 1, "乙": 3, "丙": 3, "丁": 3})
        self.assertEqual(out["counts"],
                         {"online": 1, "offline": 0, "nodeOffline": 3, "total": 4})
        self.assertEqual(out["badges"], [{"text": "离线", "kind": "offline"},
                                         {"text": "在线", "kind": "online"},
                                         {"text": "在线", "kind": "online"},
                                         {"text": "节点离线", "kind": "node-offline"}])
        self.assertEqual(out["single"], 0)
        self.assertEqual(out["places"], [{"id": 7, "node": None, "path": "/jobs/7"},
                                         {"id": 7, "node": "b", "path": "/nodes/b/jobs/7"},
                                         {"id": 7, "node": None, "path": "/jobs/7"}])
        for case, (expected, got) in enumerate(zip(
                [True, True, False, False, False, True, False, False], out["events"])):
            with self.subTest(case=case):
                self.assertEqual(got, expected)


# ---------------------------------------------------------------- the fleet live

class FleetOfNodesTest(ConsoleTest):
    def all_signs(self, state, node=None):
        names = [n for key in (["a", "b"] if node is None else [node]) for n, _, _ in SIGNS[key]]
        return lambda: all(cards().get(n, (None,))[0] == state for n in names)

    def test_both_nodes_signs_live_a_node_away_and_back(self):
        BROWSER.login("operator")
        BROWSER.go("fleet", "#fleet-list .card")
        self.wait_for(self.all_signs("1"), "not every sign came online: %s" % cards(), timeout=30)
        shown = cards()
        for node in ("a", "b"):
            for name, _, _ in SIGNS[node]:
                with self.subTest(sign=name):
                    self.assertEqual(shown[name][1], NAMES[node])
                    self.assertIn(NAMES[node], BROWSER.run(
                        "return document.querySelector(arguments[0]).innerText",
                        '.card[data-sign="%s"]' % name))
        self.wait_for(lambda: BROWSER.text("#fleet-counts") == "在线 4 · 离线 0 · 共 4")
        BROWSER.run("window.drawnList = document.getElementById('fleet-list')")
        BROWSER.shots("fleet-nodes", self)

        # A controller of B stops: its sign goes offline on A's page, live.
        SIMS["b"].stop()
        self.wait_for(lambda: cards()["人民路-西口"][0] == "0" and
                      cards()["中山路-东口"][0] == "0",
                      "B's stopped controllers stay online", timeout=30)
        self.assertTrue(BROWSER.run(
            "return window.drawnList === document.getElementById('fleet-list')"))
        self.wait_for(lambda: BROWSER.text("#fleet-counts") == "在线 2 · 离线 2 · 共 4")

        # B stops: its signs are 节点离线, apart from offline, within the limit.
        stop_node("b")
        began = time.monotonic()
        self.wait_for(self.all_signs("3", "b"), "B's signs not shown 节点离线",
                      timeout=OFFLINE_AFTER_S + 2)
        print("B stopped: its signs 节点离线 in the browser after %.1f s" %
              (time.monotonic() - began), file=sys.stderr)
        for name, _, _ in SIGNS["b"]:
            with self.subTest(sign=name):
                _, _, badge, classes = cards()[name]
                self.assertIn("节点离线", badge)
                self.assertIn("node-offline", classes.split())
                self.assertNotIn("offline", classes.split())
        self.assertEqual(BROWSER.text("#fleet-counts"), "在线 2 · 离线 0 · 节点离线 2 · 共 4")
        # Grey, not the offline red (--offline).
        self.assertNotEqual(BROWSER.run(
            "return getComputedStyle(document.querySelector("
            "'.card[data-sign=\"人民路-西口\"] .badge')).backgroundColor"), "rgb(198, 40, 40)")
        BROWSER.shots("fleet-node-away", self)

        # B back (its controllers too): its signs' own states again.
        start_sim("b")
        write_devices("b")
        start_node("b")
        self.wait_for(self.all_signs("1"), "B's signs did not come back: %s" % cards(),
                      timeout=30)
        self.wait_for(lambda: BROWSER.text("#fleet-counts") == "在线 4 · 离线 0 · 共 4")

        # B frozen (no heartbeat, no goodbye): away once the limit passed,
        # on the group send's targets too, whose choice stays when B is back.
        # The page of one of B's signs is open meanwhile.
        BROWSER.go("sign/" + quote("人民路-西口"), "#sign-state")
        self.wait_for(lambda: BROWSER.attribute("#sign-state", "data-state") == "1")
        NODES["b"].process.send_signal(signal.SIGSTOP)
        began = time.monotonic()
        try:
            # The limit, a heartbeat's read and the event's way to the page:
            # 3.3 s on a quiet machine; the margin is for a loaded one.
            self.wait_for(lambda: BROWSER.attribute("#sign-state", "data-state") == "3",
                          "a frozen B's sign not shown 节点离线", timeout=OFFLINE_AFTER_S + 5)
            print("B frozen: its sign 节点离线 in the browser after %.1f s (limit %d s)" %
                  (time.monotonic() - began, OFFLINE_AFTER_S), file=sys.stderr)
            self.assertEqual(BROWSER.text("#sign-state"), "节点离线")
            self.assertIn("node-offline", BROWSER.attribute("#sign-state", "class"))
            BROWSER.go("fleet", "#fleet-list .card")
            self.wait_for(self.all_signs("3", "b"), "a frozen B's signs not shown 节点离线")
            self.assertEqual(cards()["中山路-北口"][0], "1")
            # Its sign's page: refused at once with the service's reason.
            BROWSER.go("sign/" + quote("人民路-西口"), "#sign-error")
            self.assertIn("节点离线", BROWSER.text("#sign-error"))
            BROWSER.go("group", "#group-targets .dot")
            self.wait_for(lambda: self.dots() == {
                "中山路-北口": "在线", "中山路-南口": "在线", "中山路-东口": "节点离线",
                "人民路-西口": "节点离线"}, "group targets: %s" % self.dots())
            BROWSER.find('.sign-box[data-sign="人民路-西口"]').click()
        finally:
            NODES["b"].process.send_signal(signal.SIGCONT)
        self.wait_for(lambda: set(self.dots().values()) == {"在线"},
                      "group targets did not come back: %s" % self.dots(), timeout=30)
        self.assertTrue(BROWSER.find('.sign-box[data-sign="人民路-西口"]').is_selected())
        BROWSER.go("fleet", "#fleet-list .card")
        self.wait_for(self.all_signs("1"), "B's signs did not come back after the freeze",
                      timeout=30)

    @staticmethod
    def dots():
        return BROWSER.run("return Object.fromEntries([...document.querySelectorAll("
                           "'#group-targets .dot')].map((d) => [d.dataset.sign, d.title]))")


# ---------------------------------------------------------------- a sign of B through A

class SignOfAnotherNodeTest(ConsoleTest):
    SIGN = "人民路-西口"

    def test_the_sign_page_and_a_send_run_on_the_signs_node(self):
        operator = api_login("operator")
        path = "/api/v1/signs/" + quote(self.SIGN)
        if not api("GET", path, operator)[2]["programs"]:
            self.assertEqual(api("POST", path + "/programs", operator)[0], 201)
            self.assertEqual(api("POST", path + "/programs/0/areas", operator)[0], 201)
        status, _, body = api("PUT", path + "/programs/0/areas/0/text", operator,
                              {"lines": ["{green}前方施工"]})
        self.assertEqual(status, 200, body)

        BROWSER.login("operator")
        BROWSER.go("sign/" + quote(self.SIGN), "#sign-facts div")
        self.assertEqual(BROWSER.text("#sign-node"), NAMES["b"])
        self.wait_for(lambda: BROWSER.attribute("#sign-state", "data-state") == "1",
                      "the sign is not online", timeout=30)
        BROWSER.find("#send").click()
        self.wait_for(lambda: BROWSER.attribute("#transfer-job", "data-state")
                      in ("succeeded", "failed"), "the send did not end", timeout=60)
        # The job is B's, asked for at its place through A.
        _, _, jobs_b = api("GET", "/api/v1/jobs", operator, port=NODES["b"].port)
        job = next(j for j in jobs_b["jobs"] if j["kind"] == "send")
        self.assertEqual(job["state"], "succeeded", job["message"])
        self.assertEqual(BROWSER.text("#transfer-job-message"), job["message"])
        # Asked for at B's place (A's own job of that id is another job).
        asked = "return performance.getEntriesByType('resource').map((e) => e.name).join(' ')"
        self.wait_for(lambda: "/api/v1/nodes/%s/jobs/%d" % (NAMES["b"], job["id"])
                      in BROWSER.run(asked), "the job was not asked for at its node")
        self.assertNotIn("/api/v1/jobs/", BROWSER.run(asked))
        held = [c for c in SIMS["b"].dump()["controllers"] if c["configuredId"] == "2.2"][0]
        stored = b"".join(bytes.fromhex(p["hex"]) for p in held["programs"])
        self.assertIn("前方施工".encode("gbk"), stored)
        BROWSER.shots("sign-other-node", self)


if __name__ == "__main__":
    unittest.main(verbosity=2)
