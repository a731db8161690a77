"""The status command against a sandbox router, as text and JSON."""

import json
import unittest

from e2e_support import SandboxCase


class FreshRouterStatusTest(SandboxCase):
    seed = ()

    def test_json_on_a_fresh_router(self):
        r = self.cli("status", "--json")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.out.endswith("}\n") and r.out.count("\n") == 1, r.out)
        st = json.loads(r.out, object_pairs_hook=list)
        self.assertEqual(st, [
            ("current", "official"),
            ("theme_root", self.store),
            ("web_root", self.webroot),
            ("stock_backup", False),
            ("entry_http", 200),
            ("entry_ok", True),
            ("enabled", False),
        ])

    def test_text_on_a_fresh_router(self):
        r = self.cli("status")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, (
            "插件状态 : 已关闭（设备原始主题）\n"
            "当前主题 : official\n"
            "Web root : %s\n"
            "入口探测 : HTTP 200\n"
            "原始备份 : 缺失(危险)\n") % self.webroot)
        self.assertEqual(r.err, "")

    def test_entry_page_down(self):
        self.sb.write_nginx_conf(entry_status=500)
        self.sb.reload_nginx()
        r = self.cli("status")
        self.assertIn("入口探测 : 无响应\n", r.out)
        st = self.cli("status", "--json").json()
        self.assertEqual((st["entry_http"], st["entry_ok"]), (0, False))
        # What the entry page did answer comes beside the probe's verdict.
        self.assertEqual(st["entry_http_status"], 500)


class SwitchedRouterStatusTest(SandboxCase):
    seed = ("aurora",)

    def test_themed(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        r = self.cli("status")
        self.assertEqual(r.out, (
            "插件状态 : 已启用\n"
            "当前主题 : aurora\n"
            "Web root : %s\n"
            "入口探测 : HTTP 200\n"
            "原始备份 : 存在\n") % self.webroot)
        st = json.loads(self.cli("status", "--json").out, object_pairs_hook=list)
        self.assertEqual([k for k, _ in st], ["current", "theme_root", "web_root", "stock_backup",
                                               "entry_http", "entry_ok", "enabled", "last"])
        self.assertEqual(dict(st)["last"], "aurora")

    def test_stock_with_a_last_choice(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.assertEqual(self.cli("disable").code, 0)
        r = self.cli("status")
        self.assertEqual(r.out, (
            "插件状态 : 已关闭（设备原始主题）\n"
            "当前主题 : official\n"
            "所选主题 : aurora\n"
            "Web root : %s\n"
            "入口探测 : HTTP 200\n"
            "原始备份 : 存在\n") % self.webroot)


if __name__ == "__main__":
    unittest.main()
