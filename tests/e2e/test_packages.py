"""install and remove from outside: packages from a file and from standard
input, replacing, the re-apply of the enabled theme through the sandbox's
nginx, refusals, usage errors, and the output of both modes byte for byte."""

import json
import os
import random
import shutil
import unittest

from e2e_support import (DirCase, SandboxCase, dir_bytes, make_package, read, sample_package,
                         write_theme)

INSTALL_HELP = (
    "用法: vorel-theme install [选项] <主题包>\n"
    "安装主题包（文件路径，- 为标准输入；--overwrite 覆盖同名主题）\n"
    "\n"
    "选项:\n"
    "  --overwrite                    覆盖同名的已安装主题\n"
    "  --json                         以 JSON 输出（供固件分发器解析）\n"
    "  --theme-root <目录>            主题目录，默认 /etc/mnt/web-themes\n"
    "  --webroot <目录>               设备 Web 根，默认 /usr/ikuai/www\n"
    "\n"
    "选项须写在 <主题包> 之前。\n"
)
REMOVE_HELP = (
    "用法: vorel-theme remove [选项] <主题名>\n"
    "删除已安装的主题\n"
    "\n"
    "选项:\n"
    "  --json                         以 JSON 输出（供固件分发器解析）\n"
    "  --theme-root <目录>            主题目录，默认 /etc/mnt/web-themes\n"
    "  --webroot <目录>               设备 Web 根，默认 /usr/ikuai/www\n"
    "\n"
    "选项须写在 <主题名> 之前。\n"
)
NO_MANIFEST = "主题包内未找到 theme.json（应位于包根目录或唯一的顶层目录内）"


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")) + "\n"


def failure(message):
    return compact({"code": 1, "message": message})


class PackageCase(DirCase):
    def package(self, name, manifest, **kw):
        return make_package(os.path.join(self.tmp, name), manifest, **kw)

    def row(self, name, label, version=None, has_menu=False, current=False):
        """The catalogue row of an installed theme, as install reports it."""
        row = {"name": name, "label": label}
        if version:
            row["version"] = version
        row.update({"builtin": False, "has_menu": has_menu, "current": current,
                    "bytes": dir_bytes(os.path.join(self.store, name))})
        return row

    def stored_names(self):
        """The store's entries but the lock file."""
        names = os.listdir(self.store) if os.path.isdir(self.store) else []
        return sorted(n for n in names if n != ".lock")


class InstallTest(PackageCase):
    def test_install_from_a_file_and_from_standard_input(self):
        dark = self.package("dark.vtheme", {"name": "dark", "label": "暗色", "version": "2.0"},
                            files={"json/menu.json": "[]"})
        plain = self.package("plain.tgz", {"name": "plain"}, top="plain-1", fmt="tar.gz")
        r = self.cli("install", dark)
        self.assertEqual((r.code, r.out, r.err), (0, "已安装主题: 暗色 (dark, v2.0)\n", ""))
        self.assertEqual(read(os.path.join(self.store, "dark", "www", "json", "menu.json")), b"[]")

        r = self.cli("install", "--json", "-", input=read(plain))
        self.assertEqual((r.code, r.err), (0, ""))
        self.assertEqual(r.out, compact({"theme": self.row("plain", "plain"), "applied": False,
                                         "changed": True}))
        self.assertEqual(self.stored_names(), ["dark", "plain"])

        # Standard input in text mode, and a package whose manifest has no
        # version: the line leaves it out.
        shutil.rmtree(os.path.join(self.store, "plain"))
        r = self.cli("install", "-", input=read(plain))
        self.assertEqual((r.code, r.out, r.err), (0, "已安装主题: plain (plain)\n", ""))

    def test_large_tar_gz_unpacks_whole_or_leaves_nothing(self):
        # Over 4 MiB unpacked, so that the two halves are written at once; the
        # bad entry sorts last, in the second half.
        rng = random.Random(24)
        words = [b"theme ", b"router ", b"static ", b"style ", b"margin ", b"\n"]
        files = {"static/f%02d.js" % i: b"".join(rng.choices(words, k=24000 + 500 * i))
                 for i in range(30)}
        good = self.package("big.tgz", {"name": "big"}, files=files, top="big", fmt="tar.gz")
        bad_name = "www/static/zz/../../../../../evil"
        bad = self.package("bad.tgz", {"name": "big"}, files=dict(files, **{bad_name[4:]: "x"}),
                           top="big", fmt="tar.gz")
        message = '主题包内含越界路径，已拒绝: "big/%s"' % bad_name
        r = self.cli("install", bad)
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: " + message + "\n"))
        self.assertEqual(self.stored_names(), [])  # no staging name left behind
        r = self.cli("install", good)
        self.assertEqual(r.code, 0, r.err)
        for rel, data in files.items():
            with open(os.path.join(self.store, "big", "www", rel), "rb") as f:
                self.assertTrue(f.read() == data, rel)

    def test_replacing_needs_overwrite_and_reports_changed_content(self):
        v1 = self.package("v1.zip", {"name": "dark", "version": "1"},
                          files={"static/old.css": "old"})
        v2 = self.package("v2.zip", {"name": "dark", "version": "2"},
                          files={"static/new.css": "new"})
        self.assertEqual(self.cli("install", v1).code, 0)

        # The daemon's message asks for the page's check box; a shell is told
        # of the flag.
        exists = "主题已存在: dark（如需替换请加 --overwrite）"
        r = self.cli("install", v2)
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: " + exists + "\n"))
        r = self.cli("install", "--json", v2)
        self.assertEqual((r.code, r.out, r.err), (1, failure(exists), ""))
        self.assertTrue(os.path.exists(os.path.join(self.store, "dark/www/static/old.css")))

        def changed(package):
            r = self.cli("install", "--overwrite", "--json", package)
            self.assertEqual((r.code, r.err), (0, ""), r)
            self.assertEqual(r.out, compact({"theme": self.row("dark", "dark", "2" if package == v2
                                                               else "1"),
                                             "applied": False, "changed": r.json()["changed"]}))
            return r.json()["changed"]

        self.assertTrue(changed(v2))
        self.assertEqual(sorted(os.listdir(os.path.join(self.store, "dark/www/static"))),
                         ["new.css"])
        self.assertFalse(changed(v2))  # the same content again
        # A stored file changed by hand is put right by the same package.
        with open(os.path.join(self.store, "dark/www/static/new.css"), "w") as f:
            f.write("edited")
        self.assertTrue(changed(v2))
        self.assertFalse(changed(v2))
        self.assertTrue(changed(v1))
        # Text mode replaces too, with the same line as a first install.
        r = self.cli("install", "--overwrite", v2)
        self.assertEqual((r.code, r.out, r.err), (0, "已安装主题: dark (dark, v2)\n", ""))
        self.assertEqual(self.stored_names(), ["dark"])

    def test_refusals(self):
        empty_zip = b"PK\x05\x06" + bytes(18)
        official = self.package("official.zip", {"name": "official"})
        missing = os.path.join(self.tmp, "missing.vtheme")
        cases = [
            ("empty input", ["-"], b"", "上传内容为空"),
            ("over the upload limit", ["-"], bytes(64 * 1024 * 1024 + 1), "主题包过大（上限 64 MB）"),
            ("empty zip archive", ["-"], empty_zip, NO_MANIFEST),
            ("not a package", ["-"], b"<html></html>", "无法识别主题包格式：需要 zip 或 tar.gz（.vtheme）"),
            ("reserved name", [official], b"", "保留名，不可用: official"),
            ("missing file", [missing], b"", "打开主题包失败: %s: 文件或目录不存在" % missing),
            ("broken manifest", [self.package("broken.zip", {"name": 1})], b"",
             "解析 theme.json 失败: 字段 name 应为字符串，实为数字"),
        ]
        for what, args, stdin, message in cases:
            with self.subTest(what):
                r = self.cli("install", *args, input=stdin)
                self.assertEqual((r.code, r.out, r.err), (1, "", "错误: " + message + "\n"))
                r = self.cli("install", "--overwrite", "--json", *args, input=stdin)
                self.assertEqual((r.code, r.out, r.err), (1, failure(message), ""))
                self.assertEqual(self.stored_names(), [])  # no staging name left behind

    def test_usage_errors(self):
        pkg = self.package("p.zip", {"name": "p"})
        cases = [
            (["install"], "缺少参数 <主题包>", INSTALL_HELP),
            (["install", "--json", "--overwrite"], "缺少参数 <主题包>", INSTALL_HELP),
            (["install", "--json", ""], "参数 <主题包> 为空", INSTALL_HELP),
            # Flags end at the package: a trailing flag is refused, not ignored.
            (["install", pkg, "--overwrite"], "多余的参数: --overwrite（选项须写在 <主题包> 之前）",
             INSTALL_HELP),
            (["install", "-", "--json"], "多余的参数: --json（选项须写在 <主题包> 之前）",
             INSTALL_HELP),
            (["install", "--bogus", pkg], "未知选项: --bogus", INSTALL_HELP),
            (["remove"], "缺少参数 <主题名>", REMOVE_HELP),
            (["remove", "--json", "a", "b"], "多余的参数: b", REMOVE_HELP),
            (["remove", "a", "-json"], "多余的参数: -json（选项须写在 <主题名> 之前）", REMOVE_HELP),
        ]
        for args, complaint, help_text in cases:
            with self.subTest(args=args):
                r = self.cli(*args)
                self.assertEqual((r.code, r.out, r.err), (2, "", complaint + "\n\n" + help_text))
        for word, help_text in (("install", INSTALL_HELP), ("remove", REMOVE_HELP)):
            for flag in ("-h", "--help"):
                r = self.cli(word, flag)
                self.assertEqual((r.code, r.out, r.err), (2, "", help_text))
        # --overwrite belongs to install alone.
        r = self.cli("status", "--overwrite")
        self.assertEqual((r.code, r.out), (2, ""))
        self.assertTrue(r.err.startswith("未知选项: --overwrite\n\n用法: vorel-theme status [选项]\n"),
                        r.err)
        self.assertEqual(self.stored_names(), [])


class RemoveTest(PackageCase):
    def setUp(self):
        super().setUp()
        for name in ("dark", "light", "old"):
            write_theme(self.store, name, {"name": name})
        self.state("active", None, link="dark")
        self.state("enabled", "dark\n")
        self.state("last", "old\n")

    def state(self, name, content, link=None):
        path = os.path.join(self.store, name)
        if os.path.lexists(path):
            os.remove(path)
        if link:
            os.symlink(os.path.join(self.store, link), path)
        elif content is not None:
            with open(path, "w") as f:
                f.write(content)

    def assert_refused(self, name, message):
        r = self.cli("remove", name)
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: " + message + "\n"))
        r = self.cli("remove", "--json", name)
        self.assertEqual((r.code, r.out, r.err), (1, failure(message), ""))

    def test_refusals_in_order(self):
        cases = [
            ("official", "保留名，不可用: official"),
            ("", "主题名为空"),
            (".install-x", "非法主题名（隐藏名）: .install-x"),
            ("enabled", "主题不存在: enabled"),  # a state file, no theme
            ("missing", "主题不存在: missing"),
            ("dark", "主题正在使用中，请先切换到其他主题: dark"),  # current and enabled
        ]
        for name, message in cases:
            with self.subTest(name=name):
                self.assert_refused(name, message)
        self.state("active", None)  # the stock UI live, the add-on still enabled
        self.assert_refused("dark", "插件已启用该主题，请先关闭插件或选择其他主题: dark")
        self.assertEqual(self.stored_names(), ["dark", "enabled", "last", "light", "old"])

    def test_removing(self):
        r = self.cli("remove", "old")
        self.assertEqual((r.code, r.out, r.err), (0, "已删除主题: old\n", ""))
        self.assertIsNone(self.cli("status", "--json").json().get("last"))
        r = self.cli("remove", "--json", "light")
        self.assertEqual((r.code, r.out, r.err), (0, "", ""))
        self.assertEqual(self.stored_names(), ["active", "dark", "enabled"])


class ReapplyTest(SandboxCase):
    """Installing the enabled theme switches the new version in at once."""

    seed = ("aurora",)

    def aurora_package(self, page):
        path = os.path.join(self.sb.layout.root, "aurora-%d.vtheme" % len(page))
        return sample_package(path, "aurora", page)

    def row(self, current):
        return {"name": "aurora", "label": "Aurora 极光", "version": "1.2.0", "builtin": False,
                "has_menu": True, "current": current,
                "bytes": dir_bytes(os.path.join(self.store, "aurora")), "requires_os": "3.7"}

    def test_enabled_theme_is_switched_in_again(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        r = self.cli("install", "--overwrite", "--json", self.aurora_package(b"<p>v2</p>"))
        self.assertEqual((r.code, r.err), (0, ""))
        self.assertEqual(r.out, compact({"theme": self.row(True), "applied": True,
                                         "changed": True}))
        self.assertEqual(self.live_page(), b"<p>v2</p>")
        self.assert_themed("aurora")

        r = self.cli("install", "--overwrite", self.aurora_package(b"<p>v three</p>"))
        self.assertEqual((r.code, r.err), (0, ""))
        self.assertEqual(r.out, "已安装主题: Aurora 极光 (aurora, v1.2.0)\n已重新施加主题: aurora\n")
        self.assertEqual(self.live_page(), b"<p>v three</p>")

    def test_failed_switch_still_installs(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        old_page = self.live_page()
        self.sb.write_nginx_conf(entry_status=500)
        self.sb.reload_nginx()
        why = "切换后入口探测失败 HTTP 0，已回滚"

        r = self.cli("install", "--overwrite", self.aurora_package(b"<p>v2</p>"))
        self.assertEqual((r.code, r.out, r.err),
                         (0, "已安装主题: Aurora 极光 (aurora, v1.2.0)\n",
                          "警告: 主题已安装，但重新施加失败: " + why + "\n"))
        r = self.cli("install", "--overwrite", "--json", self.aurora_package(b"<p>v three</p>"))
        self.assertEqual((r.code, r.err), (0, ""))
        # The row was read before the failed switch, which left aurora
        # current: the rollback put its previous files back.
        self.assertEqual(r.out, compact({"theme": self.row(True), "applied": False,
                                         "apply_error": why, "changed": True}))
        self.assertEqual(self.theme_page("aurora"), b"<p>v three</p>")
        self.sb.write_nginx_conf(entry_status=None)
        self.sb.reload_nginx()
        self.assertEqual(self.live_page(), old_page)


if __name__ == "__main__":
    unittest.main()
