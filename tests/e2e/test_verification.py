"""Verified switching against a real nginx: a configuration that nginx -t
refuses and an entry page that stops answering both roll the switch back, and
ensure re-applies the theme after the firmware rebuilt the web root."""

import os
import unittest

from e2e_support import SandboxCase, http_get, read


class RollbackTest(SandboxCase):
    seed = ("aurora", "paper")

    def test_config_test_failure_rolls_back_with_nginx_message(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.sb.write_nginx_conf(extra_server="    bogus_directive on;")
        r = self.cli("use", "--json", "paper")
        self.assertEqual(r.code, 1, r)
        message = r.json()["message"]
        self.assertTrue(message.startswith(self.sb.layout.ctl + " -t 失败: "), message)
        self.assertIn("[emerg]", message)
        self.assertIn('unknown directive "bogus_directive"', message)
        self.assertEqual(message, message.strip())
        # No reload went through: nginx still runs the old configuration and
        # serves the previous theme, and the records still name it.
        self.assert_themed("aurora")
        self.assertNotIn("-s reload", read(self.sb.layout.ctl_log, "r").splitlines()[-1])

    def test_config_test_failure_on_the_first_switch(self):
        self.sb.write_nginx_conf(extra_server="    bogus_directive on;")
        r = self.cli("use", "aurora")
        self.assertEqual(r.code, 1)
        self.assertTrue(r.err.startswith("错误: " + self.sb.layout.ctl + " -t 失败: "), r.err)
        self.assert_stock()
        self.assertIsNone(self.state("enabled"))
        self.assertIsNone(self.state("last"))

    def break_entry(self):
        # Put in effect before the switch: nginx reloads in the background
        # and its old workers serve on for a moment, so a change that only the
        # switch's own reload brought in would race the probe.
        self.sb.write_nginx_conf(entry_status=500)
        self.sb.reload_nginx()

    def test_entry_failure_rolls_back(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.break_entry()
        reloads = self.sb.nginx_reloads()
        r = self.cli("use", "paper")
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: 切换后入口探测失败 HTTP 0，已回滚\n"))
        # The switch reloaded nginx (which then answered 500) and the rollback
        # reloaded it again.
        self.assertGreaterEqual(self.sb.nginx_reloads(more_than=reloads + 1), reloads + 2)
        status, _ = http_get(self.sb.url("/"))
        self.assertEqual(status, 500)
        self.assertEqual(http_get(self.sb.url("/index.html"))[1], self.theme_page("aurora"))
        self.sb.write_nginx_conf(entry_status=None)
        self.sb.reload_nginx()
        self.assert_themed("aurora")

    def test_entry_failure_on_the_first_switch_restores_stock(self):
        self.break_entry()
        r = self.cli("use", "--json", "aurora")
        self.assertEqual(r.json(), {"code": 1, "message": "切换后入口探测失败 HTTP 0，已回滚"})
        self.sb.write_nginx_conf(entry_status=None)
        self.sb.reload_nginx()
        self.assert_stock()
        self.assertIsNone(self.state("enabled"))

    def test_restore_still_succeeds_while_the_entry_fails(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.break_entry()
        r = self.cli("disable")
        self.assertEqual((r.code, r.out), (0, "已关闭插件，还原为设备原始主题 (入口 HTTP 0)\n"))
        self.assertEqual(http_get(self.sb.url("/index.html"))[1], self.stock_page())


class BootTest(SandboxCase):
    seed = ("aurora", "paper")

    def test_ensure_after_the_firmware_rebuilt_the_web_root(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.sb.rebuild_webroot()
        self.assertEqual(self.live_page(), self.stock_page())
        r = self.cli("ensure", "--json")
        self.assertEqual((r.code, r.out, r.err), (0, '{"changed":true,"current":"aurora"}\n', ""))
        self.assert_themed("aurora")
        r = self.cli("ensure", "--json")
        self.assertEqual((r.code, r.out), (0, ""))

    def test_stop_script_then_boot(self):
        self.assertEqual(self.cli("use", "paper").code, 0)
        self.assertEqual(self.cli("restore").code, 0)  # stop script
        self.sb.rebuild_webroot()
        r = self.cli("ensure")  # start script
        self.assertEqual((r.code, r.out), (0, "已重新施加主题: paper\n"))
        self.assert_themed("paper")

    def test_boot_with_the_add_on_disabled_keeps_stock(self):
        self.assertEqual(self.cli("use", "paper").code, 0)
        self.assertEqual(self.cli("disable").code, 0)
        self.sb.rebuild_webroot()
        reloads = self.sb.nginx_reloads()
        r = self.cli("ensure", "--json")
        self.assertEqual((r.code, r.out), (0, ""))
        self.assert_stock()
        self.assertEqual(self.sb.nginx_reloads(), reloads)

    def test_ensure_repairs_a_missing_active_link_quietly(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        os.remove(os.path.join(self.store, "active"))
        reloads = self.sb.nginx_reloads()
        r = self.cli("ensure")
        self.assertEqual((r.code, r.out, r.err), (0, "", ""))
        self.assert_themed("aurora")
        self.assertEqual(self.sb.nginx_reloads(), reloads)

    def test_ensure_notices_one_extra_static_file(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        with open(os.path.join(self.webroot, "static", "stray.txt"), "w") as f:
            f.write("left by the firmware")
        r = self.cli("ensure")
        self.assertEqual((r.code, r.out), (0, "已重新施加主题: aurora\n"))
        self.assert_themed("aurora")


if __name__ == "__main__":
    unittest.main()
