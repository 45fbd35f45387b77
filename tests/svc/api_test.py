#!/usr/bin/python3
"""glowd's API end to end: the glowd program on a free loopback port with a
data folder of its own, users made with glowctl, requests through Python's
http.client (and ssl), every response body checked against the schema that
the OpenAPI document gives for its operation and status."""

import base64
import csv
import http.client
import io
import json
import os
import pwd
import queue
import re
import signal
import socket
import struct
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
from urllib.parse import quote

from jsonschema import Draft202012Validator, RefResolver

GLOWD = os.environ["GLOWD"]
GLOWCTL = os.environ["GLOWCTL"]
HERE = os.path.dirname(os.path.abspath(__file__))
DOCUMENT_FILE = os.path.join(HERE, "..", "..", "svc", "api", "openapi.json")

PASSWORDS = {"admin": "admin-password", "operator": "operator-password",
             "viewer": "viewer-password"}


def glowctl(data, *args, password=None):
    env = dict(os.environ)
    env.pop("GLOWCTL_USER_PASSWORD", None)
    if password is not None:
        env["GLOWCTL_USER_PASSWORD"] = password
    return subprocess.run([GLOWCTL, "--data-dir", data, *args], env=env,
                          capture_output=True, text=True, timeout=60)


def add_users(data):
    """A user of each role in `data`'s database, with the password of PASSWORDS."""
    for name, role in (("admin", "administrator"), ("operator", "operator"),
                       ("viewer", "viewer")):
        made = glowctl(data, "user", "add", name, "--role", role, password=PASSWORDS[name])
        assert made.returncode == 0, made.stderr


class Glowd:
    """A running glowd; stop() ends it with SIGTERM."""

    def __init__(self, data, *args, context=None):
        self.process = subprocess.Popen(
            [GLOWD, "--data-dir", data, "--listen", "127.0.0.1:0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"listening on (https?)://127\.0\.0\.1:(\d+)", line)
        if not found:
            self.process.kill()
            raise RuntimeError("glowd did not start: " + line + self.process.stderr.read())
        self.scheme, self.port = found.group(1), int(found.group(2))
        self.context = context

    def connection(self, timeout=10):
        if self.scheme == "https":
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                               context=self.context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, errors


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body
        kind = headers.get("Content-Type", "")
        self.json = json.loads(body) if kind.startswith("application/json") and body else None

    def error_code(self):
        return self.json["error"]["code"] if self.json else None


class Api:
    """Requests, each response checked against the document."""

    def __init__(self, glowd, document):
        self.glowd = glowd
        self.document = document
        self.resolver = RefResolver.from_schema(document)
        self.checked = 0

    def operation(self, method, path):
        # Literal paths before those with parameters (/jobs/self-test before /jobs/{id}).
        for template in sorted(self.document["paths"], key=lambda t: t.count("{")):
            pattern = "^" + re.sub(r"\\\{[^}]+\\\}", "[^/]+", re.escape(template)) + "$"
            operation = self.document["paths"][template].get(method.lower())
            if re.match(pattern, path) and operation:
                return operation
        return None

    def validate(self, schema, value):
        Draft202012Validator(schema, resolver=self.resolver).validate(value)
        self.checked += 1

    def check(self, method, path, reply):
        operation = self.operation(method, path.split("?")[0])
        if operation is None:
            # No such operation: the body is an error all the same.
            assert reply.status in (404, 405), (method, path, reply.status)
            self.validate({"$ref": "#/components/schemas/Error"}, reply.json)
            return
        responses = operation["responses"]
        assert str(reply.status) in responses, (method, path, reply.status, reply.body[:300])
        response = responses[str(reply.status)]
        if "$ref" in response:
            response = self.resolver.resolve(response["$ref"])[1]
        kind = reply.headers.get("Content-Type", "").split(";")[0]
        if reply.status == 204:
            assert not reply.body
            return
        content = response.get("content", {})
        assert kind in content, (method, path, reply.status, kind)
        if kind == "application/json":
            self.validate(content[kind]["schema"], reply.json)

    def call(self, method, path, token=None, body=None, raw=None, headers=None):
        connection = self.glowd.connection()
        sent = dict(headers or {})
        data = raw
        if token:
            sent["Authorization"] = "Bearer " + token
        if body is not None:
            data = json.dumps(body, ensure_ascii=False).encode()
            sent.setdefault("Content-Type", "application/json")
        connection.request(method, path, body=data, headers=sent)
        response = connection.getresponse()
        reply = Reply(response.status, response.headers, response.read())
        connection.close()
        self.check(method, path, reply)
        return reply

    def login(self, name, password=None):
        reply = self.call("POST", "/api/v1/login",
                          body={"name": name, "password": password or PASSWORDS[name]})
        assert reply.status == 200, reply.body
        return reply.json["token"]


class Events(threading.Thread):
    """A subscriber of the event stream, its events in a queue."""

    def __init__(self, glowd, token, last_event_id=None):
        super().__init__(daemon=True)
        self.connection = glowd.connection(timeout=30)
        headers = {"Authorization": "Bearer " + token}
        if last_event_id is not None:
            headers["Last-Event-ID"] = str(last_event_id)
        self.connection.request("GET", "/api/v1/events", headers=headers)
        # http.client lets go of a socket whose response ends with the connection.
        self.socket = self.connection.sock
        self.response = self.connection.getresponse()
        self.status = self.response.status
        self.type = self.response.headers.get("Content-Type")
        self.events = queue.Queue()
        self.ended = threading.Event()
        if self.status == 200:
            self.start()
        else:
            self.body = self.response.read()
            self.connection.close()

    def run(self):
        kind, data, ident = None, None, None
        try:
            while True:
                line = self.response.fp.readline()
                if not line:
                    break
                line = line.decode().rstrip("\n")
                if line.startswith("event: "):
                    kind = line[7:]
                elif line.startswith("data: "):
                    data = json.loads(line[6:])
                elif line.startswith("id: "):
                    ident = int(line[4:])
                elif line == "" and kind:
                    self.events.put((kind, data, ident))
                    kind, data, ident = None, None, None
        except (OSError, ValueError):
            pass
        self.ended.set()

    def next(self, kind, accept=lambda data: True, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                got, data, ident = self.events.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if got == kind and accept(data):
                return data, ident
        raise AssertionError("no %s event within %s s" % (kind, timeout))

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.response.close()
        self.socket.close()


def raw_exchange(port, payload, read_limit=5):
    """Bytes sent as they are on a fresh connection; what comes back."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_limit) as s:
        try:
            s.sendall(payload)
        except OSError:
            pass
        received = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
        except OSError:
            pass
    return received


def raw_status_and_error(received):
    head, _, body = received.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    return status, json.loads(body.decode())


# ---------------------------------------------------------------- one service for these tests

DATA = None
SERVICE = None
API = None
TOKENS = {}


class ApiTest(unittest.TestCase):
    """One glowd for every test of the class, with a user of each role (made
    with glowctl) and a sign in the registry."""

    @classmethod
    def setUpClass(cls):
        global DATA, SERVICE, API
        DATA = tempfile.mkdtemp(prefix="glowd-api-")
        add_users(DATA)
        for args in (("zone", "add", "1", "东区"),
                     ("device", "add", "--name", "北口", "--zone", "1", "--crossing", "7",
                      "--transport", "tcp", "--link", "direct", "--ip", "127.0.0.1", "--port",
                      "5005", "--timeout", "1000", "--width", "64", "--height", "32")):
            made = glowctl(DATA, *args)
            assert made.returncode == 0, made.stderr
        SERVICE = Glowd(DATA)
        with open(DOCUMENT_FILE, encoding="utf-8") as f:
            API = Api(SERVICE, json.load(f))
        for name in PASSWORDS:
            TOKENS[name] = API.login(name)

    @classmethod
    def tearDownClass(cls):
        code, errors = SERVICE.stop()
        assert code == 0, errors
        assert "glowd: stopped" in errors, errors

    def assertError(self, reply, status, code):
        self.assertEqual(reply.status, status, reply.body)
        self.assertEqual(reply.error_code(), code, reply.body)
        self.assertTrue(reply.json["error"]["message"])

    def user_names(self):
        return [u["name"] for u in API.call("GET", "/api/v1/users", TOKENS["admin"]).json["users"]]

    def test_the_document_is_served_as_kept(self):
        reply = API.call("GET", "/api/v1/openapi.json")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.json, API.document)
        self.assertEqual(API.document["components"]["securitySchemes"]["bearer"]["scheme"],
                         "bearer")

    def test_login_me_and_logout(self):
        login = API.call("POST", "/api/v1/login",
                         body={"name": "operator", "password": PASSWORDS["operator"]})
        self.assertEqual(login.status, 200)
        token = login.json["token"]
        self.assertEqual(login.json["user"]["role"], "operator")
        me = API.call("GET", "/api/v1/me", token)
        self.assertEqual(me.status, 200)
        self.assertEqual(me.json["user"]["name"], "operator")
        self.assertEqual(me.json["expires"], login.json["expires"])
        self.assertEqual(API.call("POST", "/api/v1/logout", token).status, 204)
        self.assertError(API.call("GET", "/api/v1/me", token), 401, "unauthorized")
        self.assertError(API.call("POST", "/api/v1/login",
                                  body={"name": "operator", "password": "not-it"}),
                         401, "login_failed")
        missing = API.call("GET", "/api/v1/me")
        self.assertError(missing, 401, "unauthorized")
        self.assertEqual(missing.headers["WWW-Authenticate"], "Bearer")
        self.assertError(API.call("GET", "/api/v1/me", "x" * 43), 401, "unauthorized")
        self.assertError(API.call("GET", "/api/v1/me", headers={"Authorization": "Basic eDp5"}),
                         401, "unauthorized")

    def test_each_role_is_refused_what_it_may_not_do(self):
        job = {"steps": 1}
        user = {"name": "nobody-here", "role": "viewer", "password": "password-x"}
        cases = [
            # role, method, path, body, status
            ("viewer", "GET", "/api/v1/log", None, 200),
            ("viewer", "GET", "/api/v1/availability", None, 200),
            ("viewer", "GET", "/api/v1/jobs", None, 200),
            ("viewer", "POST", "/api/v1/jobs/self-test", job, 403),
            ("viewer", "GET", "/api/v1/users", None, 403),
            ("viewer", "POST", "/api/v1/users", user, 403),
            ("viewer", "PUT", "/api/v1/users/viewer", {"role": "administrator"}, 403),
            ("viewer", "DELETE", "/api/v1/users/admin", None, 403),
            ("operator", "POST", "/api/v1/jobs/self-test", job, 202),
            ("operator", "GET", "/api/v1/users", None, 403),
            ("operator", "PUT", "/api/v1/users/operator", {"role": "administrator"}, 403),
            ("operator", "DELETE", "/api/v1/users/viewer", None, 403),
            ("admin", "GET", "/api/v1/users", None, 200),
            ("admin", "POST", "/api/v1/jobs/self-test", job, 202),
        ]
        for role, method, path, body, status in cases:
            with self.subTest(role=role, method=method, path=path):
                reply = API.call(method, path, TOKENS[role], body=body)
                self.assertEqual(reply.status, status, reply.body)
                if status == 403:
                    self.assertEqual(reply.error_code(), "forbidden")
        # Nothing the refusals asked for happened.
        self.assertNotIn("nobody-here", self.user_names())
        self.assertEqual(API.call("GET", "/api/v1/me", TOKENS["viewer"]).json["user"]["role"],
                         "viewer")

    def test_administrators_manage_users_and_each_change_is_logged(self):
        admin = TOKENS["admin"]
        added = API.call("POST", "/api/v1/users", admin,
                         body={"name": "shift-a", "role": "viewer", "password": "shift-a-pass"})
        self.assertEqual(added.status, 201, added.body)
        self.assertEqual(added.headers["Location"], "/api/v1/users/shift-a")
        self.assertError(API.call("POST", "/api/v1/users", admin,
                                  body={"name": "shift-a", "role": "viewer",
                                        "password": "another-pass"}), 409, "conflict")
        self.assertError(API.call("POST", "/api/v1/users", admin,
                                  body={"name": "shift b", "role": "viewer",
                                        "password": "another-pass"}), 400, "invalid_field")
        self.assertError(API.call("POST", "/api/v1/users", admin,
                                  body={"name": "shift-c", "role": "viewer", "password": "short"}),
                         400, "invalid_field")
        self.assertError(API.call("POST", "/api/v1/users", admin,
                                  body={"name": "shift-c", "role": "root", "password": "long-pass"}),
                         400, "invalid_field")

        token = API.login("shift-a", "shift-a-pass")
        promoted = API.call("PUT", "/api/v1/users/shift-a", admin, body={"role": "operator"})
        self.assertEqual(promoted.json["user"]["role"], "operator")
        # A role change keeps the login; the new role counts at once.
        self.assertEqual(API.call("POST", "/api/v1/jobs/self-test", token,
                                  body={"steps": 1}).status, 202)
        renewed = API.call("PUT", "/api/v1/users/shift-a", admin, body={"password": "shift-a-new"})
        self.assertEqual(renewed.status, 200)
        self.assertError(API.call("GET", "/api/v1/me", token), 401, "unauthorized")
        token = API.login("shift-a", "shift-a-new")
        self.assertError(API.call("PUT", "/api/v1/users/shift-a", admin, body={}), 400,
                         "bad_request")
        self.assertError(API.call("PUT", "/api/v1/users/nobody", admin, body={"role": "viewer"}),
                         404, "not_found")
        removed = API.call("DELETE", "/api/v1/users/shift-a", admin)
        self.assertEqual(removed.status, 200)
        self.assertError(API.call("GET", "/api/v1/me", token), 401, "unauthorized")
        self.assertNotIn("shift-a", self.user_names())
        self.assertError(API.call("DELETE", "/api/v1/users/admin", admin), 409, "conflict")
        self.assertError(API.call("PUT", "/api/v1/users/admin", admin,
                                  body={"role": "viewer"}), 409, "conflict")

        # The log has each change, by the service and the administrator.
        def logged():
            entries = API.call("GET", "/api/v1/log?operation=users&user=admin&limit=50",
                               TOKENS["viewer"]).json["entries"]
            return [(e["summary"], e["result"]) for e in entries if "shift-a" in e["summary"]]
        summaries = []
        end = time.monotonic() + 10
        while time.monotonic() < end and len(summaries) < 5:
            summaries = logged()
            time.sleep(0.1)
        # Newest first; the name taken twice is there as refused (-102).
        self.assertEqual(summaries, [("用户 shift-a: 删除", 0), ("用户 shift-a: 修改密码", 0),
                                     ("用户 shift-a: 角色 查看员→操作员", 0),
                                     ("用户 shift-a: 新建, 角色 查看员", -102),
                                     ("用户 shift-a: 新建, 角色 查看员", 0)])
        entry = API.call("GET", "/api/v1/log?operation=users&user=admin&limit=1",
                         TOKENS["viewer"]).json["entries"][0]
        self.assertEqual(entry["program"], "service")
        self.assertNotIn("shift-a-pass", json.dumps(entry, ensure_ascii=False))

    def test_a_user_changes_their_own_password(self):
        made = glowctl(DATA, "user", "add", "self-service", password="first-pass")
        self.assertEqual(made.returncode, 0, made.stderr)
        token = API.login("self-service", "first-pass")
        self.assertError(API.call("POST", "/api/v1/me/password", token,
                                  body={"current": "not-it", "password": "second-pass"}),
                         403, "wrong_password")
        self.assertError(API.call("POST", "/api/v1/me/password", token,
                                  body={"current": "first-pass", "password": "short"}),
                         400, "invalid_field")
        changed = API.call("POST", "/api/v1/me/password", token,
                           body={"current": "first-pass", "password": "second-pass"})
        self.assertEqual(changed.status, 200, changed.body)
        self.assertError(API.call("GET", "/api/v1/me", token), 401, "unauthorized")
        API.login("self-service", "second-pass")

    def test_failed_logins_are_slowed(self):
        made = glowctl(DATA, "user", "add", "victim", password="victim-pass")
        self.assertEqual(made.returncode, 0, made.stderr)
        for _ in range(5):
            started = time.monotonic()
            self.assertError(API.call("POST", "/api/v1/login",
                                      body={"name": "victim", "password": "guess"}),
                             401, "login_failed")
        held = API.call("POST", "/api/v1/login", body={"name": "victim", "password": "victim-pass"})
        took = time.monotonic() - started
        if held.status == 200 and took > 1:
            # The hold counts from the failure's arrival; a machine this busy
            # (the password check under the sanitizers beside a browser) took
            # all of it to answer, so there is nothing left to see held.
            self.skipTest("the fifth refusal and this login took %.1f s, more than the "
                          "1 s hold" % took)
        self.assertError(held, 429, "too_many_requests")
        wait = int(held.headers["Retry-After"])
        self.assertIn(wait, (1, 2))
        # Other names are not held.
        API.login("viewer")
        time.sleep(wait)
        API.login("victim", "victim-pass")

    def test_bad_input_is_refused_and_changes_nothing(self):
        admin = TOKENS["admin"]
        before = self.user_names()
        cases = [
            # method, path, raw body, content type, status, code
            ("POST", "/api/v1/users", b'{"name": "x1", "role": "viewer", "password": ',
             "application/json", 400, "invalid_json"),
            ("POST", "/api/v1/users", b'["x1"]', "application/json", 400, "invalid_json"),
            ("POST", "/api/v1/users", b'{"name": 7, "role": "viewer", "password": "password-1"}',
             "application/json", 400, "invalid_field"),
            ("POST", "/api/v1/users", b'{"name": "x1", "role": "viewer"}',
             "application/json", 400, "missing_field"),
            ("POST", "/api/v1/users",
             b'{"name": "x1", "role": "viewer", "password": "password-1", "admin": true}',
             "application/json", 400, "unknown_field"),
            ("POST", "/api/v1/users", b'name=x1&role=viewer', "application/x-www-form-urlencoded",
             415, "unsupported_media_type"),
            ("POST", "/api/v1/jobs/self-test", b'{"steps": "3"}', "application/json", 400,
             "invalid_field"),
            ("POST", "/api/v1/jobs/self-test", b'{"steps": 1.5}', "application/json", 400,
             "invalid_field"),
            ("POST", "/api/v1/jobs/self-test", b'{"steps": 100000}', "application/json", 400,
             "invalid_field"),
            ("GET", "/api/v1/log?zone=abc", None, None, 400, "invalid_parameter"),
            ("GET", "/api/v1/log?zone=1&zone=2", None, None, 400, "invalid_parameter"),
            ("GET", "/api/v1/log?colour=red", None, None, 400, "unknown_parameter"),
            ("GET", "/api/v1/log?since=yesterday", None, None, 400, "invalid_parameter"),
            ("GET", "/api/v1/log?since=2024-05-02&until=2024-05-01", None, None, 400,
             "invalid_parameter"),
            ("GET", "/api/v1/log?after=abc", None, None, 400, "invalid_parameter"),
            ("GET", "/api/v1/log?limit=5000", None, None, 400, "invalid_parameter"),
            ("GET", "/api/v1/availability?day=2024-13-01", None, None, 400, "invalid_parameter"),
            ("GET", "/api/v1/me", b'{"a": 1}', "application/json", 400, "bad_request"),
            ("GET", "/api/v1/jobs/abc", None, None, 404, "not_found"),
            ("GET", "/api/v1/jobs/987654", None, None, 404, "not_found"),
            ("GET", "/api/v1/nothing-here", None, None, 404, "not_found"),
            ("GET", "/api", None, None, 404, "not_found"),
            ("GET", "/api/v1/../../etc/passwd", None, None, 404, "not_found"),
            ("DELETE", "/api/v1/log", None, None, 405, "method_not_allowed"),
            ("PATCH", "/api/v1/users/viewer", None, None, 405, "method_not_allowed"),
        ]
        for method, path, raw, kind, status, code in cases:
            with self.subTest(method=method, path=path, body=raw):
                headers = {"Content-Type": kind} if kind else {}
                reply = API.call(method, path, admin, raw=raw, headers=headers)
                self.assertError(reply, status, code)
                if status == 405:
                    self.assertTrue(reply.headers["Allow"])
        self.assertEqual(self.user_names(), before)

    def test_sizes_beyond_the_limits_are_refused_at_the_socket(self):
        port = SERVICE.port
        head = b"POST /api/v1/users HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        cases = [
            # A length announced far beyond the limit: refused before any body.
            (head + b"Content-Length: 1000000000\r\n\r\n{", 413, "payload_too_large"),
            # A body sent whole that is too large.
            (head + b"Content-Length: 2000000\r\n\r\n" + b"x" * 2000000, 413, "payload_too_large"),
            (b"GET /api/v1/me HTTP/1.1\r\nHost: x\r\nX-Padding: " + b"a" * 20000 + b"\r\n\r\n",
             431, "headers_too_large"),
            (b"GET /api/v1/me?" + b"a" * 10000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414,
             "uri_too_long"),
            (head + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411,
             "length_required"),
            (head + b"Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, "bad_request"),
            (b"HELLO\r\n\r\n", 400, "bad_request"),
        ]
        for payload, status, code in cases:
            with self.subTest(payload=payload[:60]):
                received = raw_exchange(port, payload)
                got, error = raw_status_and_error(received)
                self.assertEqual(got, status, received[:300])
                self.assertEqual(error["error"]["code"], code)
                API.validate({"$ref": "#/components/schemas/Error"}, error)
        # The service is none the worse.
        self.assertEqual(API.call("GET", "/api/v1/me", TOKENS["viewer"]).status, 200)

    def test_jobs_report_through_their_resource_and_the_event_stream(self):
        events = Events(SERVICE, TOKENS["viewer"])
        self.assertEqual(events.status, 200)
        self.assertTrue(events.type.startswith("text/event-stream"))
        try:
            started = API.call("POST", "/api/v1/jobs/self-test", TOKENS["operator"],
                               body={"steps": 3, "stepMs": 100})
            self.assertEqual(started.status, 202)
            location = started.headers["Location"]
            job_id = started.json["job"]
            self.assertEqual(location, "/api/v1/jobs/%d" % job_id)
            running, _ = events.next("job", lambda j: j["id"] == job_id and j["state"] == "running")
            API.validate({"$ref": "#/components/schemas/Job"}, running)
            done, _ = events.next("job", lambda j: j["id"] == job_id and j["state"] != "running"
                                  and j["state"] != "queued")
            API.validate({"$ref": "#/components/schemas/Job"}, done)
            self.assertEqual(done["state"], "succeeded")
            self.assertEqual(done["result"], {"steps": 3})
            polled = API.call("GET", location, TOKENS["viewer"]).json
            self.assertEqual(polled["state"], "succeeded")
            self.assertEqual(polled["progress"], {"position": 3, "maximum": 3, "caption": "自检完成"})
            self.assertEqual(polled["user"], "operator")

            failing = API.call("POST", "/api/v1/jobs/self-test", TOKENS["operator"],
                               body={"steps": 1, "fail": True}).json["job"]
            failed, _ = events.next("job", lambda j: j["id"] == failing and j["state"] == "failed")
            self.assertEqual(failed["message"], "自检失败（按请求）")

            # What glowctl writes into the same database arrives too.
            made = glowctl(DATA, "user", "add", "from-ctl", password="from-ctl-pass")
            self.assertEqual(made.returncode, 0, made.stderr)
            entry, ident = events.next(
                "log", lambda e: e["program"] == "glowctl" and "from-ctl" in e["summary"])
            API.validate({"$ref": "#/components/schemas/LogEntry"}, entry)
            self.assertEqual(entry["operation"], "users")
        finally:
            events.close()
        # A later stream resumes after the last event it got.
        again = Events(SERVICE, TOKENS["viewer"], last_event_id=ident - 1)
        try:
            resumed, resumed_id = again.next("log", timeout=5)
            self.assertEqual(resumed_id, ident)
            self.assertEqual(resumed, entry)
        finally:
            again.close()

    def test_the_event_stream_ends_with_its_login(self):
        token = API.login("viewer")
        events = Events(SERVICE, token)
        self.assertEqual(API.call("POST", "/api/v1/logout", token).status, 204)
        self.assertTrue(events.ended.wait(5))
        refused = Events(SERVICE, token)
        self.assertEqual(refused.status, 401)

    def test_the_log_filters_pages_and_exports_csv(self):
        viewer = TOKENS["viewer"]
        everything = API.call("GET", "/api/v1/log?operation=users&count=true&limit=1000", viewer)
        self.assertEqual(everything.status, 200)
        total = everything.json["total"]
        self.assertEqual(total, len(everything.json["entries"]))
        self.assertGreaterEqual(total, 3)
        # Page by page, newest first, each entry once.
        seen, after = [], None
        while True:
            path = "/api/v1/log?operation=users&limit=2" + ("&after=" + after if after else "")
            page = API.call("GET", path, viewer).json
            seen += [e["id"] for e in page["entries"]]
            after = page["next"]
            if after is None:
                break
        self.assertEqual(seen, [e["id"] for e in everything.json["entries"]])
        os_user = pwd.getpwuid(os.geteuid()).pw_name
        by_ctl = API.call("GET", "/api/v1/log?operation=users&failed=false&user=" + os_user,
                          viewer).json["entries"]
        self.assertTrue(by_ctl)
        self.assertTrue(all(e["result"] == 0 and e["program"] == "glowctl" for e in by_ctl))
        self.assertEqual(API.call("GET", "/api/v1/log?since=2001-01-01&until=2001-01-02",
                                  viewer).json["entries"], [])
        since = API.call("GET", "/api/v1/log?operation=users&limit=1000"
                                "&since=2001-01-01T00:00:00%2B08:00", viewer)
        self.assertEqual(len(since.json["entries"]), total)

        exported = API.call("GET", "/api/v1/log?operation=users&format=csv", viewer)
        self.assertEqual(exported.status, 200)
        self.assertTrue(exported.headers["Content-Type"].startswith("text/csv"))
        self.assertIn("attachment", exported.headers["Content-Disposition"])
        self.assertTrue(exported.body.startswith(b"\xef\xbb\xbf"))
        rows = list(csv.reader(io.StringIO(exported.body.decode("utf-8-sig"), newline="")))
        self.assertEqual(rows[0][:4], ["时间", "耗时(毫秒)", "程序", "用户"])
        self.assertEqual(len(rows) - 1, total)
        self.assertTrue(all(row[8] == "用户管理" for row in rows[1:]))
        by_accept = API.call("GET", "/api/v1/log?operation=users", viewer,
                             headers={"Accept": "text/csv"})
        self.assertEqual(by_accept.body, exported.body)

    def test_site_routes_answer_as_their_document_says(self):
        """The sign of this service has no controller: what needs none works,
        what needs one fails with the link's result; every answer fits the
        document."""
        op, viewer, admin = TOKENS["operator"], TOKENS["viewer"], TOKENS["admin"]
        sign = "/api/v1/signs/" + quote("北口")
        listed = API.call("GET", "/api/v1/signs", viewer)
        self.assertEqual(listed.status, 200)
        north = [s for s in listed.json["signs"] if s["name"] == "北口"][0]
        self.assertEqual((north["zoneName"], north["crossing"], north["state"]), ("东区", 7, 0))

        added = API.call("POST", sign + "/programs", op)
        self.assertEqual(added.status, 201)
        program = "%s/programs/%d" % (sign, added.json["program"])
        self.addCleanup(API.call, "DELETE", program, op)
        area_added = API.call("POST", program + "/areas", op)
        self.assertEqual(area_added.status, 201)
        area = "%s/areas/%d" % (program, area_added.json["area"])

        text = API.call("PUT", area + "/text", op,
                        body={"lines": ["前方{yellow}拥堵", "{red}减速慢行"], "colour": 1,
                              "horizontal": 1})
        self.assertEqual(text.status, 200, text.body)
        self.assertIn("\\C2", text.json["markup"])  # the first line starts green
        self.assertIn("\\C3", text.json["markup"])
        self.assertEqual(API.call("GET", area, viewer).json["markup"], text.json["markup"])
        detail = API.call("GET", sign, viewer)
        self.assertEqual(detail.status, 200)
        self.assertEqual(detail.json["sign"]["programs"], len(detail.json["programs"]))
        placed = API.call("PUT", area, op, body={"dwell": 5, "effect": 1})
        self.assertEqual((placed.status, placed.json["dwell"]), (200, 5))
        flags = API.call("PUT", program + "/flags", op, body={"immediate": True})
        self.assertEqual((flags.status, flags.json["immediate"]), (200, True))

        for path, kind, magic in ((area + "/preview.png", "image/png", b"\x89PNG"),
                                  (program + "/preview.png?at=100", "image/png", b"\x89PNG"),
                                  (program + "/preview.gif?duration=500", "image/gif", b"GIF8")):
            reply = API.call("GET", path, viewer)
            self.assertEqual(reply.status, 200, path)
            self.assertEqual(reply.headers["Content-Type"], kind)
            self.assertTrue(reply.body.startswith(magic), path)
        preview = API.call("POST", area + "/text-preview", op, body={"lines": ["{green}畅通"]})
        self.assertTrue(preview.body.startswith(b"\x89PNG"))
        clock = API.call("PUT", area + "/clock", op,
                         body={"show": ["hour", "minute"], "timeSeparator": 2, "dryRun": True})
        self.assertEqual((clock.status, clock.json["stored"]), (200, False))
        self.assertEqual(API.call("GET", area, viewer).json["markup"], text.json["markup"])

        # A 16 x 8 BMP, 24 bits, red on the first row.
        rows = b"".join((b"\x00\x00\xff" if y == 7 else b"\x00\x00\x00") * 16 for y in range(8))
        header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, 16, 8, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
        bmp = base64.b64encode(header + info + rows).decode()
        picture = API.call("PUT", area + "/picture", op, body={"bmp": bmp, "name": "红线.bmp"})
        self.assertEqual((picture.status, picture.json["type"]), (200, 3), picture.body)
        self.assertEqual(picture.json["contentWidth"], 16)

        self.assertError(API.call("PUT", area + "/text", op, body={"lines": ["a"], "width": 12}),
                         422, "refused")
        self.assertError(API.call("GET", "/api/v1/signs/" + quote("无此屏"), viewer),
                         404, "not_found")
        self.assertError(API.call("PUT", area + "/text", op, body={"lines": "a"}),
                         400, "invalid_field")
        self.assertError(API.call("PUT", area + "/text", viewer, body={"lines": ["a"]}),
                         403, "forbidden")

        # The controller is not there: its exchanges fail with the link's result.
        clock_read = API.call("GET", sign + "/clock", viewer)
        self.assertError(clock_read, 502, "link_failed")
        self.assertLess(clock_read.json["error"]["result"], 0)
        self.assertTrue(clock_read.json["error"]["resultText"])
        started = API.call("POST", sign + "/send", op, body={"verify": True})
        self.assertEqual(started.status, 202)
        job = None
        for _ in range(200):
            job = API.call("GET", started.headers["Location"], viewer).json
            if job["state"] in ("succeeded", "failed"):
                break
            time.sleep(0.05)
        self.assertEqual((job["kind"], job["state"], job["user"]), ("send", "failed", "operator"))
        self.assertTrue(job["message"])
        self.assertEqual(job["result"]["error"], "link_failed")

        self.assertEqual(len(API.call("GET", "/api/v1/blocks", viewer).json["blocks"]) > 0, True)
        for path in ("/api/v1/servers", "/api/v1/zones", "/api/v1/devices",
                     "/api/v1/devices/" + quote("北口")):
            self.assertEqual(API.call("GET", path, viewer).status, 200, path)
        self.assertEqual(API.call("POST", "/api/v1/zones", admin,
                                  body={"number": 9, "name": "临时区"}).status, 201)
        self.assertEqual(API.call("PUT", "/api/v1/zones/9", admin, body={"name": "临时二区"}).status,
                         200)
        self.assertEqual(API.call("DELETE", "/api/v1/zones/9", admin).status, 200)
        self.assertError(API.call("DELETE", "/api/v1/zones/9", admin), 404, "not_found")

        # The changes are logged under the account, by program "service".
        entries = API.call("GET", "/api/v1/log?operation=programs&user=operator",
                           viewer).json["entries"]
        self.assertTrue(entries)
        self.assertTrue(all(e["program"] == "service" and e["sign"] == "北口" for e in entries))

    def test_availability_of_a_day(self):
        reply = API.call("GET", "/api/v1/availability?day=2024-05-01", TOKENS["viewer"])
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.json["day"], "2024-05-01")
        signs = {s["sign"]: s for s in reply.json["signs"]}
        # The registry's sign, never watched that day: all of it unknown.
        self.assertIn("北口", signs)
        self.assertIsNone(signs["北口"]["percent"])
        self.assertEqual(signs["北口"]["onlineMs"], 0)
        self.assertGreater(signs["北口"]["unknownMs"], 0)
        one = API.call("GET", "/api/v1/availability?day=2024-05-01&sign=%E8%A5%BF%E9%97%A8",
                       TOKENS["viewer"])
        self.assertEqual([s["sign"] for s in one.json["signs"]], ["西门"])


# ---------------------------------------------------------------- a service of its own

class TlsAndExpiryTest(unittest.TestCase):
    """HTTPS with a self-signed certificate made by openssl, and logins that
    last two seconds."""

    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.mkdtemp(prefix="glowd-tls-")
        cls.cert = os.path.join(cls.data, "cert.pem")
        key = os.path.join(cls.data, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cls.cert], check=True, capture_output=True)
        made = glowctl(cls.data, "user", "add", "admin", "--role", "administrator",
                       password="admin-password")
        assert made.returncode == 0, made.stderr
        context = ssl.create_default_context(cafile=cls.cert)
        cls.glowd = Glowd(cls.data, "--tls-cert", cls.cert, "--tls-key", key,
                          "--token-lifetime", "2s", context=context)
        with open(DOCUMENT_FILE, encoding="utf-8") as f:
            cls.api = Api(cls.glowd, json.load(f))

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.glowd.stop()
        assert code == 0, errors

    def test_https_with_the_certificate_given(self):
        self.assertEqual(self.glowd.scheme, "https")
        token = self.api.login("admin")
        self.assertEqual(self.api.call("GET", "/api/v1/users", token).status, 200)
        # A client that does not trust the certificate is refused by its own check.
        with self.assertRaises(ssl.SSLError):
            strict = http.client.HTTPSConnection("127.0.0.1", self.glowd.port, timeout=5,
                                                 context=ssl.create_default_context())
            strict.request("GET", "/api/v1/openapi.json")
        # Plain HTTP on the TLS port gets no answer.
        received = raw_exchange(self.glowd.port, b"GET /api/v1/openapi.json HTTP/1.1\r\n\r\n", 3)
        self.assertNotIn(b"200 OK", received)

    def test_a_login_expires(self):
        token = self.api.login("admin")
        self.assertEqual(self.api.call("GET", "/api/v1/me", token).status, 200)
        end = time.monotonic() + 6
        status = 200
        while status == 200 and time.monotonic() < end:
            time.sleep(0.25)
            status = self.api.call("GET", "/api/v1/me", token).status
        self.assertEqual(status, 401)


class CommandLineTest(unittest.TestCase):

    def test_plain_http_beyond_loopback_is_refused_before_listening(self):
        data = tempfile.mkdtemp(prefix="glowd-cli-")
        # 192.0.2.1 is reserved for documentation: no machine has it.
        refused = subprocess.run([GLOWD, "--data-dir", data, "--listen", "192.0.2.1:8080"],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("refusing to serve plain HTTP on 192.0.2.1:8080", refused.stderr)
        # Allowed, it gets as far as listening, which this address cannot.
        allowed = subprocess.run([GLOWD, "--data-dir", data, "--listen", "192.0.2.1:8080",
                                  "--insecure"], capture_output=True, text=True, timeout=30)
        self.assertEqual(allowed.returncode, 1, allowed.stderr)
        self.assertIn("cannot listen on 192.0.2.1:8080", allowed.stderr)
        for args, text in ((["--tls-cert", "c.pem"], "go together"),
                           (["--listen", "nowhere"], "--listen"),
                           (["--token-lifetime", "forever"], "--token-lifetime")):
            with self.subTest(args=args):
                wrong = subprocess.run([GLOWD, "--data-dir", data, *args], capture_output=True,
                                       text=True, timeout=30)
                self.assertEqual(wrong.returncode, 2)
                self.assertIn(text, wrong.stderr)
        self.assertIn("--data-dir", subprocess.run([GLOWD, "--help"], capture_output=True,
                                                   text=True, timeout=30).stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
