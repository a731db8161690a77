"""The executable's entry from outside: usage text, command words, flags,
version, and the output form of failures."""

import json
import os
import unittest

from e2e_support import DirCase, write_theme

USAGE = (
    "vorel-theme — iKuai WebUI 主题切换器\n"
    "\n"
    "用法:\n"
    "  vorel-theme serve              启动切换器守护进程（监听独立端口）\n"
    "  vorel-theme list               列出可用主题\n"
    "  vorel-theme show               输出完整状态（主题列表 + 当前 + 启用状态）\n"
    "  vorel-theme status             显示当前状态\n"
    "  vorel-theme use <主题名>       切换到指定主题（同时启用插件）\n"
    "  vorel-theme enable             启用插件，恢复上次选择的主题\n"
    "  vorel-theme disable            关闭插件，还原为设备原始主题（跨重启保持关闭）\n"
    "  vorel-theme restore            只还原界面，保留启用状态（stop.sh 用；重启后会恢复主题）\n"
    "  vorel-theme ensure             使实际状态与所选一致（开机自愈，幂等）\n"
    "  vorel-theme confirm            保留正在试用的主题（use --trial 之后）\n"
    "  vorel-theme revert             撤销正在进行的试用，立即恢复试用前的界面\n"
    "  vorel-theme install <主题包>   安装主题包（文件路径，- 为标准输入；--overwrite 覆盖同名主题）\n"
    "  vorel-theme remove <主题名>    删除已安装的主题\n"
    "  vorel-theme check <主题包|目录> 检查主题包或主题目录能否安装（不安装）\n"
    "  vorel-theme pack <目录>        把主题目录打包为 .vtheme（-o 指定输出文件）\n"
    "  vorel-theme version            显示版本\n"
    "\n"
    "选项:\n"
    "  --json                         以 JSON 输出（供固件分发器解析）\n"
    "  --theme-root <目录>            主题目录，默认 /etc/mnt/web-themes\n"
    "  --webroot <目录>               设备 Web 根，默认 /usr/ikuai/www\n"
    "  --trial <时长>                 use 的试用时长（如 90s、2m，最长 1h）；到期未保留则自动恢复\n"
).encode("utf-8")


class UsageTest(DirCase):
    def test_usage_text_is_exact(self):
        self.assertEqual(len(USAGE), 1760)

    def test_words_that_print_usage(self):
        cases = [
            [],
            ["-h"],
            ["--help"],
            ["help"],
            ["--json", "status"],  # no flag before the command word
            ["Status"],  # words match case-sensitively
            ["frobnicate", "--json"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.cli(*args)
                self.assertEqual(r.code, 2)
                self.assertEqual(r.err_bytes, USAGE)
                self.assertEqual(r.out_bytes, b"")

    def test_flag_errors_exit_2_without_output(self):
        cases = [
            ["status", "-h"],
            ["status", "--help"],
            ["status", "--bogus"],
            ["status", "--theme-root"],  # missing value
            ["status", "--json=maybe"],
            ["version", "-h"],
            ["frobnicate", "--bogus"],  # flags are parsed before the word is looked up
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.cli(*args)
                self.assertEqual(r.code, 2)
                self.assertEqual(r.out_bytes, b"")
                self.assertNotEqual(r.err, "")
                self.assertNotEqual(r.err_bytes, USAGE)

    def test_help_lists_the_three_flags(self):
        r = self.cli("status", "-h")
        for flag, text in (("json", "以 JSON 输出"), ("theme-root", "主题目录"), ("webroot", "设备 Web 根")):
            self.assertIn(flag, r.err)
            self.assertIn(text, r.err)

    def test_command_help_in_the_usage_form(self):
        # Every command's help takes its lines from the usage text.
        # The usage's options, less its last line (--trial, which only use takes).
        options = USAGE.decode("utf-8").split("选项:\n")[1]
        options = "".join(options.splitlines(keepends=True)[:-1])
        trial = "  --trial <时长>                 试用时长（如 90s、2m，最长 1h）；到期未保留则自动恢复\n"
        cases = [
            ("status", "用法: vorel-theme status [选项]\n显示当前状态\n\n选项:\n" + options),
            ("use", "用法: vorel-theme use [选项] <主题名>\n切换到指定主题（同时启用插件）\n\n选项:\n"
             + trial + options + "\n选项须写在 <主题名> 之前。\n"),
        ]
        for word, text in cases:
            with self.subTest(word=word):
                r = self.cli(word, "--help")
                self.assertEqual((r.code, r.out, r.err), (2, "", text))
        r = self.cli("frobnicate", "--bogus")
        self.assertEqual(r.err_bytes, "未知选项: --bogus\n\n".encode("utf-8") + USAGE)


class VersionTest(DirCase):
    def test_version_words(self):
        for args in (["version"], ["-v"], ["--version"], ["version", "--json"], ["-v", "--json"]):
            with self.subTest(args=args):
                r = self.cli(*args)
                self.assertEqual((r.code, r.out, r.err), (0, "0.9.1\n", ""))

    def test_version_needs_no_store(self):
        r = self.cli("version", env={"VOREL_THEME_ROOT": "/nonexistent/store"})
        self.assertEqual(r.code, 0)
        self.assertFalse(os.path.exists(self.store))


class FlagTest(DirCase):
    def status_json(self, *flags, env=None):
        r = self.cli("status", *flags, env=env)
        self.assertEqual(r.code, 0, r)
        return r.json()

    def test_single_and_double_dash_and_equals_forms(self):
        other = os.path.join(self.tmp, "other")
        cases = [
            ["--json", "--theme-root", other],
            ["-json", "-theme-root", other],
            ["--json", "--theme-root=" + other],
            ["-json=true", "-theme-root=" + other],
        ]
        for flags in cases:
            with self.subTest(flags=flags):
                self.assertEqual(self.status_json(*flags)["theme_root"], other)

    def test_empty_overrides_keep_the_settings(self):
        st = self.status_json("--json", "--theme-root=", "--webroot", "")
        self.assertEqual((st["theme_root"], st["web_root"]), (self.store, self.webroot))

    def test_webroot_override(self):
        st = self.status_json("--json", "--webroot", "/srv/www")
        self.assertEqual(st["web_root"], "/srv/www")

    def test_settings_values_are_trimmed(self):
        st = self.status_json("--json", env={"VOREL_THEME_ROOT": "  " + self.store + " \t"})
        self.assertEqual(st["theme_root"], self.store)

    def test_json_false_is_text_mode(self):
        r = self.cli("status", "--json=false")
        self.assertEqual(r.code, 0)
        self.assertTrue(r.out.startswith("插件状态 : "), r.out)

    def test_flags_end_at_the_first_positional(self):
        # After "--" or a positional, a trailing --json is an ignored argument.
        for args in (["status", "extra", "--json"], ["status", "--", "--json"]):
            with self.subTest(args=args):
                r = self.cli(*args)
                self.assertEqual(r.code, 0)
                self.assertTrue(r.out.startswith("插件状态 : "), r.out)

    def test_single_dash_alone_is_positional(self):
        r = self.cli("status", "-", "--json")
        self.assertEqual(r.code, 0)
        self.assertTrue(r.out.startswith("插件状态 : "), r.out)


class FailureFormTest(DirCase):
    """Failures in both modes, with messages holding "<" and ">"."""

    def test_use_without_a_name(self):
        for args in (["use", "--json"], ["use", "--json", ""]):
            with self.subTest(args=args):
                r = self.cli(*args)
                self.assertEqual(r.code, 1)
                self.assertEqual(r.out, '{"code":1,"message":"用法: vorel-theme use <主题名>"}\n')
                self.assertEqual(r.err, "")
        r = self.cli("use")
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: 用法: vorel-theme use <主题名>\n"))

    def test_use_without_a_name_touches_nothing(self):
        self.cli("use", "--json")
        self.assertFalse(os.path.exists(self.store))
        self.assertFalse(os.path.exists(self.webroot))

    def test_json_after_the_name_is_text_mode(self):
        write_theme(self.store, "dark", {"name": "dark"})
        r = self.cli("use", "dark", "--json")
        # No web root exists, so the switch fails; the failure comes as text.
        self.assertEqual(r.code, 1)
        self.assertEqual(r.out, "")
        self.assertTrue(r.err.startswith("错误: "), r.err)

    def test_failure_object_key_order_and_escaping(self):
        r = self.cli("use", "--json", "nope")
        self.assertEqual(r.code, 1)
        self.assertEqual(r.out, json.dumps({"code": 1, "message": "主题不存在: nope"},
                                           ensure_ascii=False, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    unittest.main()
