"""The daemon's start and stop from outside: it says it listens only once
every listener accepts, asks `ip` for the LAN address once for both
listeners, lives through SIGHUP, and on SIGTERM lets an upload under way
finish, turns newcomers away, logs one line and exits 0."""

import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from e2e_support import EXE, SandboxCase, http_get, http_post_json, make_package, router, start_serve


def log_lines(testcase):
    """The daemon's log file so far, time stamps dropped."""
    path = os.path.join(testcase.sb.layout.data_dir, "switcher.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line[20:] for line in f.read().splitlines()]


def await_log_line(testcase, line, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if line in log_lines(testcase):
            return True
        time.sleep(0.05)
    return False


def connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except ConnectionRefusedError:
        return False


def refused_soon(port, seconds=5):
    deadline = time.monotonic() + seconds
    while connects(port):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def read_until(sock, marker, timeout=10):
    """Bytes from sock up to and including marker ("" when it ends first)."""
    sock.settimeout(timeout)
    got = b""
    while marker not in got:
        more = sock.recv(65536)
        if not more:
            return got
        got += more
    return got


class DaemonLifecycleTest(SandboxCase):
    seed = ()

    def test_every_listener_accepts_once_the_daemon_says_it_listens(self):
        for _ in range(5):
            preview = router.procs.free_port()
            proc, base = start_serve(self, {"VOREL_THEME_PREVIEW_PORT": str(preview)})
            self.assertTrue(connects(preview))
            self.assertIn("theme preview listening on 127.0.0.1:%d" % preview, log_lines(self))
            router.procs.terminate(proc)

    def test_the_lan_address_is_asked_for_once(self):
        bin_dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, bin_dir, True)
        record = os.path.join(bin_dir, "asked")
        with open(os.path.join(bin_dir, "ip"), "w") as f:
            f.write('#!/bin/sh\necho "$*" >> %s\necho "    inet 127.0.0.1/8 scope host lo"\n' % record)
        os.chmod(os.path.join(bin_dir, "ip"), 0o755)
        port, preview = router.procs.free_port(), router.procs.free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VOREL_THEME_", "APP_"))}
        env.update(self.sb.env())
        env.update({"PATH": bin_dir + ":" + os.environ["PATH"], "APP_PORT_WEB": str(port),
                    "VOREL_THEME_PREVIEW_PORT": str(preview)})
        env.pop("APP_LISTEN_ADDR", None)
        proc = subprocess.Popen([EXE, "serve"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(router.procs.terminate, proc)
        self.assertEqual(router.procs.read_line(proc.stdout, timeout=15),
                         "listening on 127.0.0.1:%d" % port)
        self.assertIn("theme preview listening on 127.0.0.1:%d" % preview, log_lines(self))
        with open(record) as f:
            self.assertEqual(f.read(), "-4 addr show lan1\n")

    def test_sighup_is_logged_once_and_ignored_and_sigint_stops(self):
        proc, base = start_serve(self, {})
        proc.send_signal(signal.SIGHUP)
        proc.send_signal(signal.SIGHUP)
        self.assertTrue(await_log_line(self, "ignoring SIGHUP"))
        self.assertEqual(http_get(base + "/api/local/health")[0], 200)
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(10), 0)
        lines = log_lines(self)
        self.assertEqual(lines.count("ignoring SIGHUP"), 1, lines)
        self.assertEqual(lines[-1], "stopping on SIGINT")

    def test_sigterm_lets_an_upload_under_way_finish(self):
        proc, base = start_serve(self, {})
        port = int(base.rsplit(":", 1)[1])
        passwd = hashlib.md5(b"admin").hexdigest()
        _, answer, headers = http_post_json(base + "/Action/login",
                                            {"username": "admin", "passwd": passwd})
        self.assertEqual(answer.get("Result"), 10000, answer)
        cookie = headers["Set-Cookie"].split(";", 1)[0]
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch, True)
        package = make_package(os.path.join(scratch, "late.vtheme"), {"name": "late"},
                               files={"static/pad.bin": os.urandom(256 << 10)})
        with open(package, "rb") as f:
            body = (b"--B\r\nContent-Disposition: form-data; name=\"file\"; "
                    b"filename=\"late.vtheme\"\r\n\r\n" + f.read() + b"\r\n--B--\r\n")
        head = ("POST /api/local/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n"
                "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: %d\r\n"
                "Expect: 100-continue\r\n\r\n" % (cookie, len(body))).encode()

        with socket.create_connection(("127.0.0.1", port), timeout=10) as upload:
            upload.sendall(head)
            # The session has been checked and the body is being read.
            self.assertIn(b"100 Continue", read_until(upload, b"\r\n\r\n"))
            upload.sendall(body[:len(body) // 2])
            proc.send_signal(signal.SIGTERM)
            self.assertTrue(await_log_line(self, "stopping on SIGTERM"))
            # The line is logged just before the listeners close.
            self.assertTrue(refused_soon(port))
            self.assertIsNone(proc.poll())
            upload.sendall(body[len(body) // 2:])
            answer = read_until(upload, b"}\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
        self.assertEqual(json.loads(answer.split(b"\r\n\r\n", 1)[1])["code"], 0)
        self.assertEqual(proc.wait(10), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.store, "late", "www", "index.html")))
        self.assertEqual(log_lines(self).count("stopping on SIGTERM"), 1)
        self.assert_no_leftovers()
