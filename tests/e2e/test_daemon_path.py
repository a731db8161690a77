"""The demo's road: the switcher daemon in front of the sandbox router. A
login passes through the daemon to the firmware stand-in and the session
cookie comes back; a switch posted to the daemon reaches the dispatcher and
changes what the router's nginx serves."""

import gzip
import hashlib
import http.client
import json
import os
import subprocess
import unittest
import urllib.parse

from e2e_support import EXE, REPO, SandboxCase, dir_bytes, http_get, http_post_json, read, router


class DaemonPathTest(SandboxCase):
    seed = ("aurora", "paper")

    def setUp(self):
        super().setUp()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VOREL_THEME_", "APP_"))}
        env.update(self.sb.env())
        env.update({"APP_LISTEN_ADDR": "127.0.0.1", "APP_PORT_WEB": "0"})
        self.daemon = subprocess.Popen([EXE, "serve"], env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
        self.addCleanup(self.stop_daemon)
        line = router.procs.read_line(self.daemon.stdout, timeout=15)
        if not line.startswith("listening on "):
            self.daemon.wait(5)
            err = self.daemon.stderr.read().decode("utf-8", "replace")
            if "尚未构建" in err:
                self.skipTest("the daemon is not built into this executable yet")
            self.fail("serve did not start: %r %r" % (line, err))
        self.base = "http://" + line[len("listening on "):]

    def stop_daemon(self):
        router.procs.terminate(self.daemon)

    def post(self, path, body, cookie=None):
        return http_post_json(self.base + path, body, cookie=cookie, origin=self.base)

    def test_login_and_switch_through_the_daemon(self):
        passwd = hashlib.md5(b"admin").hexdigest()
        status, answer, headers = self.post("/Action/login", {"username": "admin", "passwd": passwd})
        self.assertEqual(answer.get("Result"), 10000, answer)
        cookie = headers["Set-Cookie"].split(";", 1)[0]
        self.assertTrue(cookie.startswith("sess_key="), cookie)

        body = {"func_name": "vorel_theme", "action": "use", "param": {"theme": "aurora"}}
        self.assertEqual(self.post("/Action/call", body)[1]["code"], 1008)
        self.assert_stock()
        status, answer, _ = self.post("/Action/call", body, cookie)
        self.assertEqual(answer, {"code": 0, "message": "Success"})
        self.assert_themed("aurora")

        status, body = http_get(self.base + "/api/local/themes")
        self.assertEqual(status, 200)
        self.assertIn(b'"current":"aurora"', body)

    def test_theme_sizes_follow_changes_made_by_hand(self):
        def paper_bytes():
            status, body = http_get(self.base + "/api/local/themes")
            self.assertEqual(status, 200)
            rows = json.loads(body)["results"]["themes"]
            return [row["bytes"] for row in rows if row["name"] == "paper"][0]

        before = paper_bytes()
        self.assertEqual(before, dir_bytes(os.path.join(self.store, "paper")))
        with open(os.path.join(self.store, "paper", "www", "static", "added.css"), "w") as f:
            f.write("x" * 1234)
        self.assertEqual(paper_bytes(), before + 1234)

    def get_page(self, accept_encoding):
        """(headers, body) of GET / sent with exactly the given Accept-Encoding
        field, or with none for None."""
        url = urllib.parse.urlsplit(self.base)
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        self.addCleanup(conn.close)
        conn.putrequest("GET", "/", skip_accept_encoding=True)
        if accept_encoding is not None:
            conn.putheader("Accept-Encoding", accept_encoding)
        conn.endheaders()
        r = conn.getresponse()
        self.assertEqual(r.status, 200)
        return r.headers, r.read()

    def test_page_goes_gzip_only_to_clients_that_take_it(self):
        page = read(os.path.join(REPO, "web", "index.html"))
        for accept in (None, "identity", "gzip;q=0, br"):
            headers, body = self.get_page(accept)
            self.assertIsNone(headers["Content-Encoding"], accept)
            self.assertEqual(headers["Vary"], "Accept-Encoding", accept)
            self.assertEqual(body, page, accept)
        headers, body = self.get_page("gzip, deflate, br")
        self.assertEqual(headers["Content-Encoding"], "gzip")
        self.assertEqual(headers["Vary"], "Accept-Encoding")
        self.assertLess(len(body), len(page))
        self.assertEqual(gzip.decompress(body), page)


if __name__ == "__main__":
    unittest.main()
