"""The five switching commands through the sandbox's real nginx: what nginx
serves afterwards, that nginx really reloaded, the state records, and the
commands' output and exit codes in both modes."""

import os
import unittest

from e2e_support import STOCK, SandboxCase, http_get, read


class UseTest(SandboxCase):
    def menu(self, name):
        status, body = http_get(self.sb.url("/json/" + name))
        self.assertEqual(status, 200)
        return body

    def test_use_in_text_mode(self):
        self.assert_stock()
        reloads = self.sb.nginx_reloads()
        r = self.cli("use", "aurora")
        self.assertEqual((r.code, r.out, r.err), (0, "已切换到主题: aurora\n", ""))
        self.assert_themed("aurora")
        self.assertGreater(self.sb.nginx_reloads(more_than=reloads), reloads)
        aurora = os.path.join(self.store, "aurora", "www", "json")
        self.assertEqual(self.menu("menu.json"), read(os.path.join(aurora, "menu.json")))
        self.assertEqual(self.menu("menu-i18n.json"), read(os.path.join(aurora, "menu-i18n.json")))
        # The first switch kept the stock web root.
        self.assertEqual(read(os.path.join(self.store, "official", "index.html")), self.stock_page())

    def test_use_in_json_mode_prints_nothing(self):
        r = self.cli("use", "--json", "paper")
        self.assertEqual((r.code, r.out, r.err), (0, "", ""))
        self.assert_themed("paper")
        # paper brings no menu files: the live ones stay.
        self.assertEqual(self.menu("menu.json"), read(os.path.join(STOCK, "json", "menu.json")))

    def test_json_after_the_name_is_text_mode(self):
        r = self.cli("use", "paper", "--json")
        self.assertEqual((r.code, r.out), (0, "已切换到主题: paper\n"))

    def test_declared_overlay(self):
        self.assertEqual(self.cli("use", "sakura").code, 0)
        sakura = os.path.join(self.store, "sakura", "www", "json", "menu-i18n.json")
        self.assertEqual(self.menu("menu-i18n.json"), read(sakura))
        self.assertEqual(self.menu("menu.json"), read(os.path.join(STOCK, "json", "menu.json")))
        self.assertEqual(self.cli("disable").code, 0)
        self.assertEqual(self.menu("menu-i18n.json"),
                         read(os.path.join(STOCK, "json", "menu-i18n.json")))

    def test_switching_between_themes(self):
        for name in ("aurora", "sakura", "paper", "aurora"):
            with self.subTest(name=name):
                r = self.cli("use", name)
                self.assertEqual(r.code, 0, r)
                self.assert_themed(name)

    def test_current_theme_is_refused_without_a_reload(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        reloads = self.sb.nginx_reloads()
        r = self.cli("use", "aurora")
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: 该主题已是当前主题: aurora\n"))
        r = self.cli("use", "--json", "aurora")
        self.assertEqual((r.code, r.out), (1, '{"code":1,"message":"该主题已是当前主题: aurora"}\n'))
        self.assertEqual(self.sb.nginx_reloads(), reloads)
        self.assert_themed("aurora")


class AddOnCycleTest(SandboxCase):
    """disable, enable, restore, ensure and rollback in turn, once per mode."""

    seed = ("aurora",)

    def test_text_mode(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        steps = [
            ("disable", "已关闭插件，还原为设备原始主题 (入口 HTTP 200)\n", "stock", None),
            ("enable", "已启用插件，当前主题: aurora\n", "aurora", "aurora\n"),
            ("restore", "已还原为设备原始主题 (入口 HTTP 200)\n", "stock", "aurora\n"),
            ("ensure", "已重新施加主题: aurora\n", "aurora", "aurora\n"),
            ("ensure", "", "aurora", "aurora\n"),
            ("rollback", "已关闭插件，还原为设备原始主题 (入口 HTTP 200)\n", "stock", None),
            ("ensure", "", "stock", None),
        ]
        self.run_steps(steps, json_mode=False)

    def test_json_mode(self):
        self.assertEqual(self.cli("use", "--json", "aurora").code, 0)
        steps = [
            ("disable", "", "stock", None),
            ("enable", "", "aurora", "aurora\n"),
            ("restore", "", "stock", "aurora\n"),
            ("ensure", '{"changed":true,"current":"aurora"}\n', "aurora", "aurora\n"),
            ("ensure", "", "aurora", "aurora\n"),
            ("rollback", "", "stock", None),
            ("ensure", "", "stock", None),
        ]
        self.run_steps(steps, json_mode=True)

    def run_steps(self, steps, json_mode):
        for i, (cmd, out, live, enabled) in enumerate(steps):
            with self.subTest(step=i, cmd=cmd):
                reloads = self.sb.nginx_reloads()
                r = self.cli(cmd, "--json") if json_mode else self.cli(cmd)
                self.assertEqual((r.code, r.out, r.err), (0, out, ""))
                if live == "stock":
                    self.assert_stock()
                else:
                    self.assert_themed(live)
                self.assertEqual(self.state("enabled"), enabled)
                self.assertEqual(self.state("last"), "aurora\n")
                if cmd != "ensure" or out:
                    self.assertGreater(self.sb.nginx_reloads(more_than=reloads), reloads)
                else:
                    self.assertEqual(self.sb.nginx_reloads(), reloads)


class RefusalTest(SandboxCase):
    """Failures of the switching commands, in both modes, changing nothing."""

    seed = ("aurora",)

    def check(self, args, message, setup=None):
        if setup:
            setup()
        before = read(os.path.join(self.webroot, "index.html"))
        r = self.cli(*args)
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: " + message + "\n"))
        r = self.cli(args[0], "--json", *args[1:])
        self.assertEqual((r.code, r.err), (1, ""))
        self.assertEqual(r.json(), {"code": 1, "message": message})
        self.assertEqual(read(os.path.join(self.webroot, "index.html")), before)

    def test_missing_theme(self):
        self.check(["use", "nope"], "主题不存在: nope")

    def test_bad_names(self):
        cases = [
            ("official", "保留名，不可用: official"),
            (".hidden", "非法主题名（隐藏名）: .hidden"),
            ("my..theme", "非法主题名（含 ..）: my..theme"),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                self.check(["use", name], message)

    def test_enable_before_any_choice(self):
        self.check(["enable"], "尚未选择过主题，请先选择要使用的主题")

    def test_restore_without_a_backup(self):
        self.check(["restore"], "没有原始主题备份可回滚")

    def test_disable_with_stock_live_and_enabled_without_backup(self):
        def enable_by_hand():
            with open(os.path.join(self.store, "enabled"), "w") as f:
                f.write("aurora\n")
        self.check(["disable"], "没有原始主题备份可回滚", setup=enable_by_hand)
        self.assertEqual(self.state("enabled"), "aurora\n")

    def test_ensure_with_a_missing_enabled_theme(self):
        def enable_ghost():
            with open(os.path.join(self.store, "enabled"), "w") as f:
                f.write("ghost\n")
        self.check(["ensure"], "已启用主题 ghost，但该主题不存在", setup=enable_ghost)

    def test_disable_on_stock_only_reports(self):
        for args, out in ((["disable"], "已关闭插件，还原为设备原始主题 (入口 HTTP 200)\n"),
                          (["rollback", "--json"], "")):
            with self.subTest(args=args):
                r = self.cli(*args)
                self.assertEqual((r.code, r.out, r.err), (0, out, ""))
        self.assertFalse(os.path.exists(os.path.join(self.store, "official")))
        self.assertEqual(self.sb.nginx_reloads(), 0)


if __name__ == "__main__":
    unittest.main()
