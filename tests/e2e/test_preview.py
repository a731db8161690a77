"""The daemon's preview listener from outside: a stored sample theme served
on its own port, working against the sandbox router's firmware, while the
router's own UI stays as it was; the listener off with port 0; a port that
cannot be bound logged while the switcher serves on."""

import hashlib
import json
import os
import socket
import time
import urllib.request

from e2e_support import SandboxCase, http_get, http_post_json, router, start_serve


def preview_log_line(testcase, timeout=10):
    """The daemon's log line about the preview listener (time stamp
    dropped), from its log file; "" when none came in time."""
    path = os.path.join(testcase.sb.layout.data_dir, "switcher.log")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            for line in open(path, encoding="utf-8").read().splitlines():
                if "theme preview" in line:
                    return line[20:]
        time.sleep(0.05)
    return ""


def preview_port(base):
    status, body = http_get(base + "/api/local/preview")
    assert status == 200, body
    return json.loads(body)["results"]["port"]


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


class PreviewTest(SandboxCase):
    seed = ("aurora",)

    def test_preview_serves_the_theme_against_the_real_router(self):
        port = router.procs.free_port()
        _, base = start_serve(self, {"VOREL_THEME_PREVIEW_PORT": str(port)})
        self.assertEqual(preview_log_line(self), "theme preview listening on 127.0.0.1:%d" % port)
        self.assertEqual(preview_port(base), port)
        preview = "http://127.0.0.1:%d" % port
        live_before = self.live_page()

        opener = urllib.request.build_opener(NoRedirect)
        try:
            opener.open(preview + "/?theme=aurora", timeout=10)
            self.fail("no redirect")
        except urllib.error.HTTPError as e:
            self.assertEqual(e.code, 303)
            self.assertEqual(e.headers["Location"], "/")
            choice = e.headers["Set-Cookie"].split(";", 1)[0]
        self.assertEqual(choice, "vorel_preview=aurora")

        status, page = http_get(preview + "/", cookie=choice)
        self.assertEqual(status, 200)
        self.assertTrue(page.startswith(self.theme_page("aurora").split(b"</body>")[0]), page)
        self.assertIn("预览：Aurora 极光（尚未切换）".encode(), page)
        status, css = http_get(preview + "/static/css/aurora.css", cookie=choice)
        self.assertEqual(css, open(self.store + "/aurora/www/static/css/aurora.css", "rb").read())

        # The firmware behind the preview: login, then a call with its session.
        passwd = hashlib.md5(b"admin").hexdigest()
        _, answer, headers = http_post_json(preview + "/Action/login",
                                            {"username": "admin", "passwd": passwd},
                                            cookie=choice)
        self.assertEqual(answer.get("Result"), 10000, answer)
        session = headers["Set-Cookie"].split(";", 1)[0]
        _, answer, _ = http_post_json(preview + "/Action/call",
                                      {"func_name": "vorel_theme", "action": "show"},
                                      cookie=session + "; " + choice)
        self.assertEqual(answer.get("current"), "official", answer)

        # The router's own UI is what it was; nothing was switched.
        self.assertEqual(self.live_page(), live_before)
        self.assert_stock()

    def test_port_zero_turns_the_preview_off(self):
        _, base = start_serve(self, {"VOREL_THEME_PREVIEW_PORT": "0"})
        self.assertEqual(preview_port(base), 0)
        status, _ = http_get(base + "/api/local/health")
        self.assertEqual(status, 200)
        self.assertEqual(preview_log_line(self, timeout=1), "")

    def test_a_port_that_cannot_be_bound_is_logged_and_the_switcher_serves(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            _, base = start_serve(self, {"VOREL_THEME_PREVIEW_PORT": str(port)})
            self.assertEqual(preview_log_line(self),
                             "theme preview off: 绑定 127.0.0.1:%d 失败: "
                             "listen tcp 127.0.0.1:%d: bind: address already in use" % (port, port))
            self.assertEqual(preview_port(base), 0)
            status, body = http_get(base + "/api/local/themes")
            self.assertEqual(status, 200)
            self.assertIn(b'"name":"aurora"', body)
