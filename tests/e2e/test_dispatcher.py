"""The router's web API as the switcher page uses it: login, then
"/Action/call" through nginx to the firmware stand-in, which runs the
executable."""

import hashlib
import json
import os
import unittest

from e2e_support import SandboxCase, http_post_json, read


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class DispatcherCase(SandboxCase):
    seed = ("aurora", "paper")

    def login(self, username="admin", password="admin"):
        return http_post_json(self.sb.url("/Action/login"),
                              {"username": username, "passwd": md5(password)})

    def session(self):
        status, answer, headers = self.login()
        self.assertEqual((status, answer.get("Result")), (200, 10000), answer)
        return headers["Set-Cookie"].split(";", 1)[0]

    def call(self, body, cookie):
        status, answer, _ = http_post_json(self.sb.url("/Action/call"), body, cookie=cookie)
        self.assertEqual(status, 200)
        return answer

    def dispatched(self):
        """The argument lists the dispatcher ran, in order."""
        try:
            return [json.loads(line) for line in read(self.sb.layout.dispatch_log, "r").splitlines()]
        except FileNotFoundError:
            return []


class LoginTest(DispatcherCase):
    def test_right_account(self):
        status, answer, headers = self.login()
        self.assertEqual(answer["Result"], 10000)
        self.assertIn("sess_key=", headers["Set-Cookie"])

    def test_wrong_logins(self):
        for user, password in (("admin", "wrong"), ("root", "admin"), ("admin", "")):
            with self.subTest(user=user, password=password):
                status, answer, headers = self.login(user, password)
                self.assertNotEqual(answer.get("code", 0), 0)
                self.assertNotEqual(answer.get("Result"), 10000)
                self.assertTrue(answer.get("message"))
                self.assertIsNone(headers["Set-Cookie"])

    def test_plain_password_is_not_accepted(self):
        status, answer, _ = http_post_json(self.sb.url("/Action/login"),
                                           {"username": "admin", "passwd": "admin"})
        self.assertNotEqual(answer.get("Result"), 10000)


class SessionTest(DispatcherCase):
    def test_without_a_live_session_nothing_runs(self):
        body = {"func_name": "vorel_theme", "action": "use", "param": {"theme": "aurora"}}
        for cookie in (None, "sess_key=0123456789abcdef", "other=1"):
            with self.subTest(cookie=cookie):
                self.assertEqual(self.call(body, cookie)["code"], 1008)
        self.assertEqual(self.dispatched(), [])
        self.assert_stock()


class ActionTest(DispatcherCase):
    def setUp(self):
        super().setUp()
        self.cookie = self.session()

    def act(self, action, theme=None):
        body = {"func_name": "vorel_theme", "action": action}
        if theme is not None:
            body["param"] = {"theme": theme}
        return self.call(body, self.cookie)

    def test_show_is_relayed_as_the_command_prints_it(self):
        answer = self.act("show")
        self.assertEqual(list(answer), ["current", "status", "themes"])
        self.assertEqual([t["name"] for t in answer["themes"]], ["official", "aurora", "paper"])
        self.assertEqual(self.dispatched(), [["show", "--json"]])

    def test_use_enable_disable(self):
        answer = self.act("use", "aurora")
        self.assertEqual(answer["code"], 0, answer)
        self.assert_themed("aurora")
        self.assertEqual(self.act("show")["current"], "aurora")
        self.assertEqual(self.act("disable")["code"], 0)
        self.assert_stock()
        self.assertEqual(self.act("enable")["code"], 0)
        self.assert_themed("aurora")
        for argv in self.dispatched():
            self.assertEqual(argv[1], "--json", argv)  # before any positional argument

    def test_failures_carry_the_command_message(self):
        cases = [
            (("use", "nope"), "主题不存在: nope"),
            (("use", None), "用法: vorel-theme use <主题名>"),
            (("enable", None), "尚未选择过主题，请先选择要使用的主题"),
        ]
        for (action, theme), message in cases:
            with self.subTest(action=action, theme=theme):
                answer = self.act(action, theme)
                self.assertNotEqual(answer["code"], 0)
                self.assertEqual(answer["message"], message)

    def test_theme_name_that_looks_like_a_flag(self):
        answer = self.act("use", "--json=false")
        self.assertEqual(answer, {"code": 1, "message": "主题不存在: --json=false"})
        self.assert_stock()

    def test_only_four_actions_are_dispatched(self):
        for action in ("restore", "ensure", "status", "list", "serve", "version", None):
            with self.subTest(action=action):
                self.assertNotEqual(self.act(action)["code"], 0)
        answer = self.call({"func_name": "other_app", "action": "show"}, self.cookie)
        self.assertNotEqual(answer["code"], 0)
        self.assertEqual(self.dispatched(), [])

    def test_malformed_body(self):
        answer = self.call(b"{not json", self.cookie)
        self.assertNotEqual(answer["code"], 0)
        self.assertEqual(self.dispatched(), [])


if __name__ == "__main__":
    unittest.main()
