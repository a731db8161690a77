"""Trial switches from outside: "use --trial", "confirm", "revert", the end of
an expired trial at the next command, at boot and by the daemon, a reboot
during a trial, and the daemon's trial routes, against the sandbox router."""

import hashlib
import json
import os
import time

from e2e_support import SandboxCase, http_get, http_post_json, start_serve


def web_root_bytes(root):
    """Every entry below root: a file by its bytes, a link by its text, a
    directory by its name."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                out[rel] = "dir"
            else:
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


class TrialTest(SandboxCase):
    seed = ("aurora", "paper")

    def snapshot(self):
        """The live web root byte for byte and the state records."""
        active = os.path.join(self.store, "active")
        return {
            "web": web_root_bytes(self.webroot),
            "active": os.path.basename(os.readlink(active)) if os.path.islink(active) else None,
            "enabled": self.state("enabled"),
            "last": self.state("last"),
        }

    def assert_no_trial(self):
        self.assertNotIn("trial", self.cli("status", "--json").json())
        self.assertFalse(os.path.exists(os.path.join(self.store, ".trial")))
        self.assertFalse(os.path.exists(os.path.join(self.store, ".trial-web")))

    def use_ok(self, *args):
        run = self.cli("use", *args)
        self.assertEqual(run.code, 0, run)
        return run

    def test_confirm_keeps_the_theme(self):
        self.use_ok("paper")
        before = time.time()
        run = self.use_ok("--trial", "90s", "aurora")
        lines = run.out.splitlines()
        self.assertEqual(lines[0], "已切换到主题: aurora")
        self.assertRegex(lines[1], r"^试用至 \d{4}/\d\d/\d\d \d\d:\d\d:\d\d，保留请运行 vorel-theme "
                                   r"confirm（撤销: vorel-theme revert）；到期未保留将恢复 paper$")
        self.assertEqual(len(lines), 2)
        status = self.cli("status", "--json").json()
        trial = status.pop("trial")
        self.assertEqual(list(status), ["current", "theme_root", "web_root", "stock_backup",
                                        "entry_http", "entry_ok", "enabled", "last"])
        self.assertEqual((trial["theme"], trial["previous"]), ("aurora", "paper"))
        self.assertLessEqual(abs(trial["deadline"] - (before + 90)), 2)
        text = self.cli("status").out.splitlines()
        self.assertEqual(len(text), 6)
        self.assertRegex(text[-1], r"^试用主题 : aurora（.* 前未保留则恢复 paper）$")

        live = self.snapshot()
        run = self.cli("confirm")
        self.assertEqual((run.code, run.out), (0, "已保留主题: aurora\n"), run)
        self.assertEqual(self.snapshot(), live)
        self.assert_no_trial()
        self.assert_themed("aurora")

    def test_without_a_trial_confirm_and_revert_change_nothing(self):
        self.use_ok("paper")
        before = self.snapshot()
        for word in ("confirm", "revert"):
            run = self.cli(word)
            self.assertEqual((run.code, run.err), (1, "错误: 当前没有正在进行的试用\n"), run)
            run = self.cli(word, "--json")
            self.assertEqual(run.json(), {"code": 1, "message": "当前没有正在进行的试用"})
        self.assertEqual(self.snapshot(), before)

    def test_revert_restores_byte_for_byte(self):
        for setup in ((), ("paper",)):
            with self.subTest(before=setup or "stock"):
                if setup:
                    self.use_ok(*setup)
                before = self.snapshot()
                self.use_ok("--trial", "60", "aurora")
                self.assertNotEqual(self.snapshot(), before)
                run = self.cli("revert")
                want = "paper" if setup else "设备原始主题"
                self.assertEqual((run.code, run.out),
                                 (0, "已撤销试用主题 aurora，恢复为: %s\n" % want), run)
                self.assertEqual(self.snapshot(), before)
                self.assert_no_trial()

    def test_bad_durations_change_nothing(self):
        before = self.snapshot()
        for text in ("0", "-5", "2h", "soon", "1500ms"):
            run = self.cli("use", "--trial", text, "aurora", "--json")
            self.assertEqual(run.code, 1, run)
            self.assertIn("试用时长无效", run.err)
        run = self.cli("use", "--json", "--trial", "0", "aurora")
        self.assertEqual(run.json()["code"], 1)
        self.assertEqual(self.snapshot(), before)

    def test_trial_flag_after_the_name_is_refused(self):
        # use ignores what follows the name, but a trial flag there would make
        # a permanent switch of what the owner meant as a trial.
        self.use_ok("paper")
        before = self.snapshot()
        store = sorted(os.listdir(self.store))
        help_text = self.cli("use", "--help").err
        cases = [
            (["aurora", "--trial", "2m"], "--trial"),
            (["aurora", "-trial", "2m"], "-trial"),
            (["aurora", "--trial=2m"], "--trial=2m"),
            (["--json", "aurora", "now", "-trial=2m"], "-trial=2m"),
            (["--trial", "1m", "aurora", "--trial", "2m"], "--trial"),
        ]
        for args, flag in cases:
            with self.subTest(args=args):
                run = self.cli("use", *args)
                self.assertEqual((run.code, run.out, run.err),
                                 (2, "", "多余的参数: %s（选项须写在 <主题名> 之前）\n\n%s"
                                  % (flag, help_text)))
                self.assertEqual(self.snapshot(), before)
                self.assertEqual(sorted(os.listdir(self.store)), store)

    def test_other_words_after_the_name_are_still_ignored(self):
        for args, theme in ((["aurora", "now", "--json"], "aurora"), (["paper", "--trials"], "paper")):
            with self.subTest(args=args):
                run = self.use_ok(*args)
                self.assertEqual(run.out, "已切换到主题: %s\n" % theme)
                self.assert_themed(theme)
                self.assert_no_trial()

    def test_json_mode_prints_nothing(self):
        run = self.cli("use", "--json", "--trial", "60", "aurora")
        self.assertEqual((run.code, run.out), (0, ""), run)
        for word in ("confirm",):
            run = self.cli(word, "--json")
            self.assertEqual((run.code, run.out), (0, ""), run)

    def test_ensure_after_the_deadline_restores(self):
        for setup in ((), ("paper",)):
            with self.subTest(before=setup or "stock"):
                if setup:
                    self.use_ok(*setup)
                before = self.snapshot()
                self.use_ok("--trial", "1s", "aurora")
                time.sleep(1.2)
                self.sb.rebuild_webroot()
                run = self.cli("ensure", "--json")
                self.assertEqual(run.code, 0, run)
                self.assertEqual(run.json(), {"changed": True,
                                              "current": setup[0] if setup else "official"})
                self.assertEqual(self.snapshot(), before)
                self.assert_no_trial()

    def test_changing_command_ends_an_expired_trial_first(self):
        self.use_ok("paper")
        self.use_ok("--trial", "1s", "aurora")
        time.sleep(1.2)
        run = self.cli("confirm")
        self.assertEqual(run.code, 1, run)
        self.assertEqual(run.err, "错误: 试用已到期，已恢复为 paper，无法保留主题 aurora\n")
        self.assert_themed("paper")
        self.assert_no_trial()

    def test_reboot_during_a_trial_applies_the_trial_theme_again(self):
        self.use_ok("paper")
        self.use_ok("--trial", "10m", "aurora")
        deadline = self.cli("status", "--json").json()["trial"]["deadline"]
        self.assertEqual(self.cli("restore").code, 0)  # the stop hook
        self.sb.rebuild_webroot()
        run = self.cli("ensure", "--json")  # the boot hook
        self.assertEqual(run.json(), {"changed": True, "current": "aurora"})
        self.assertEqual(self.live_page(), self.theme_page("aurora"))
        trial = self.cli("status", "--json").json()["trial"]
        self.assertEqual(trial, {"theme": "aurora", "previous": "paper", "deadline": deadline})

    def test_daemon_reverts_at_the_deadline(self):
        self.use_ok("paper")
        before = self.snapshot()
        start_serve(self, {})
        self.use_ok("--trial", "2s", "aurora")
        deadline = self.cli("status", "--json").json()["trial"]["deadline"]
        while self.state("enabled") != "paper\n" or os.path.exists(
                os.path.join(self.store, ".trial")):
            self.assertLess(time.time(), deadline + 4, "the daemon did not end the trial")
            time.sleep(0.1)
        self.assertEqual(self.snapshot(), before)


class TrialRoutesTest(SandboxCase):
    seed = ("aurora", "paper")

    def setUp(self):
        super().setUp()
        self.daemon, self.base = start_serve(self, {"VOREL_THEME_TRIAL_SECONDS": "45"})
        passwd = hashlib.md5(b"admin").hexdigest()
        _, answer, headers = self.post("/Action/login", {"username": "admin", "passwd": passwd})
        self.assertEqual(answer.get("Result"), 10000, answer)
        self.cookie = headers["Set-Cookie"].split(";", 1)[0]

    def post(self, path, body, cookie=None, origin=None):
        return http_post_json(self.base + path, body, cookie=cookie, origin=origin or self.base)

    def test_trial_confirm_and_revert_through_the_daemon(self):
        status, body = http_get(self.base + "/api/local/trial")
        settings = json.loads(body)["results"]
        self.assertEqual(settings["seconds"], 45)
        self.assertEqual(settings["max_seconds"], 3600)

        before = time.time()
        status, answer, _ = self.post("/api/local/trial", {"theme": "aurora"}, self.cookie)
        self.assertEqual((status, answer["code"]), (200, 0), answer)
        self.assertEqual(answer["results"]["theme"], "aurora")
        self.assertEqual(answer["results"]["previous"], "official")
        self.assertLessEqual(abs(answer["results"]["deadline"] - (before + 45)), 2)
        _, body = http_get(self.base + "/api/local/status")
        self.assertEqual(json.loads(body)["results"]["trial"]["theme"], "aurora")

        status, answer, _ = self.post("/api/local/trial/confirm", {}, self.cookie)
        self.assertEqual((status, answer), (200, {"code": 0, "message": "Success"}))
        self.assert_themed("aurora")
        _, body = http_get(self.base + "/api/local/status")
        self.assertNotIn("trial", json.loads(body)["results"])

        self.post("/api/local/trial", {"theme": "paper", "seconds": 60}, self.cookie)
        status, answer, _ = self.post("/api/local/trial/revert", {}, self.cookie)
        self.assertEqual((status, answer["code"]), (200, 0), answer)
        self.assert_themed("aurora")
        status, answer, _ = self.post("/api/local/trial/revert", {}, self.cookie)
        self.assertEqual((status, answer), (400, {"code": 400, "message": "当前没有正在进行的试用"}))

    def test_refusals(self):
        cases = [
            ("/api/local/trial", None, None, 401, 1008),
            ("/api/local/trial/confirm", None, None, 401, 1008),
            ("/api/local/trial/revert", None, None, 401, 1008),
            ("/api/local/trial", self.cookie, "http://evil.example", 403, 403),
            ("/api/local/trial/revert", self.cookie, "http://evil.example", 403, 403),
        ]
        for path, cookie, origin, want_status, want_code in cases:
            with self.subTest(path=path, cookie=bool(cookie), origin=origin):
                status, answer, _ = self.post(path, {"theme": "aurora"}, cookie, origin)
                self.assertEqual((status, answer["code"]), (want_status, want_code), answer)
        for path in ("/api/local/trial/confirm", "/api/local/trial/revert"):
            status, body = http_get(self.base + path)
            self.assertEqual((status, json.loads(body)["message"]), (405, "仅支持 POST"))
        status, answer, _ = self.post("/api/local/trial", {"theme": "aurora", "seconds": 0},
                                      self.cookie)
        self.assertEqual((status, answer["message"]), (400, "试用时长无效: 0 秒（应为 1 到 3600 秒）"))
        status, answer, _ = self.post("/api/local/trial", b"{", self.cookie)
        self.assertEqual(status, 400)
        self.assertTrue(answer["message"].startswith("请求体解析失败："), answer)
        self.assert_stock()
