"""Hostile and broken themes tried from outside with the built executable
against the sandbox's real nginx: a blank entry page or one that loads a
missing script is rolled back, a label full of terminal controls is refused at
install and printed escaped, a link in the web root is never followed, a
theme never switched in cannot make a restore delete firmware files, and
oversized manifests are refused or listed as broken."""

import json
import os
import unittest

from e2e_support import SandboxCase, make_package, read, write_theme

HOSTILE_LABEL = "\x1b[2J\x1b[31mFAKE\r\n错误: 设备已被入侵\x07\x1b]0;pwn\x07"


class EntryPageTest(SandboxCase):
    seed = ("aurora",)

    def test_blank_or_broken_entry_page_is_rolled_back(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        write_theme(self.store, "blank", {"name": "blank"}, files={"index.html": ""})
        write_theme(self.store, "nojs", {"name": "nojs"}, files={
            "index.html": '<script src="/static/missing.js"></script>',
        })
        write_theme(self.store, "nocss", {"name": "nocss"}, files={
            "index.html": '<link rel="stylesheet" href="static/missing.css">'
                          '<script src="/static/appmarket/x.js"></script>',
        })
        cases = {
            "blank": "切换后入口页面校验失败，已回滚: 入口页面为空",
            "nojs": "切换后入口页面校验失败，已回滚: 入口页面引用的 /static/missing.js 返回 HTTP 404",
            "nocss": "切换后入口页面校验失败，已回滚: 入口页面引用的 static/missing.css 返回 HTTP 404",
        }
        for name, message in cases.items():
            r = self.cli("use", name)
            self.assertEqual((r.code, r.out, r.err), (1, "", "错误: " + message + "\n"), name)
            self.assert_themed("aurora")

    def test_install_refuses_an_empty_entry_page(self):
        pkg = make_package(os.path.join(self.sb.layout.root, "blank.zip"), {"name": "blank"},
                           files={"index.html": ""})
        r = self.cli("install", "--json", pkg)
        self.assertEqual(r.json(), {"code": 1, "message": "www/index.html 为空"})
        self.assertFalse(os.path.exists(os.path.join(self.store, "blank")))


class TerminalTest(SandboxCase):
    seed = ()

    def test_control_characters_in_a_label(self):
        pkg = make_package(os.path.join(self.sb.layout.root, "evil.zip"),
                           {"name": "evil", "label": HOSTILE_LABEL})
        r = self.cli("install", pkg)
        self.assertEqual((r.code, r.out, r.err), (1, "", "错误: label 含控制字符\n"))
        # A theme stored before the rule: printed escaped in text mode, as it
        # is in JSON.
        write_theme(self.store, "evil", {"name": "evil", "label": HOSTILE_LABEL, "version": "1\x1b[0m"})
        escaped = ('\\x1b[2J\\x1b[31mFAKE\\r\\n错误: 设备已被入侵\\a\\x1b]0;pwn\\a')
        for command in ("list", "show"):
            r = self.cli(command)
            self.assertEqual(r.code, 0, r)
            self.assertIn(escaped, r.out)
            self.assertNotIn("\x1b", r.out)
            self.assertNotIn("\r", r.out)
        rows = self.cli("list", "--json").json()["themes"]
        self.assertEqual([row["label"] for row in rows if row["name"] == "evil"], [HOSTILE_LABEL])


class WebRootLinkTest(SandboxCase):
    seed = ()

    def test_a_link_in_the_web_root_is_never_followed(self):
        outside = os.path.join(self.sb.layout.root, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "config"), "w") as f:
            f.write("the owner's")
        os.symlink(outside, os.path.join(self.webroot, "ext"))
        write_theme(self.store, "linked", {"name": "linked", "overlay": ["ext/config", "ext/new"]},
                    files={"ext/config": "theme", "ext/new": "theme"})
        r = self.cli("use", "--json", "linked")
        self.assertEqual(r.json(), {"code": 1, "message":
                                    "覆盖项 ext/config 无法放入: Web 根中的 ext 是符号链接"})
        self.assertEqual(sorted(os.listdir(outside)), ["config"])
        self.assertEqual(read(os.path.join(outside, "config"), "r"), "the owner's")
        self.assert_stock()


class OverlayRecordTest(SandboxCase):
    seed = ("aurora",)

    def test_a_theme_never_switched_in_cannot_delete_firmware_files(self):
        write_theme(self.store, "unused", {"name": "unused",
                                           "overlay": ["data", "json/vendor.json"]},
                    files={"data": "x", "json/vendor.json": "x"})
        self.assertEqual(self.cli("use", "aurora").code, 0)
        # Runtime files the firmware writes after the stock backup.
        for rel in ("data", "json/vendor.json"):
            with open(os.path.join(self.webroot, rel), "w") as f:
                f.write("firmware " + rel)
        r = self.cli("disable")
        self.assertEqual(r.code, 0, r)
        self.assert_stock()
        for rel in ("data", "json/vendor.json"):
            self.assertEqual(read(os.path.join(self.webroot, rel), "r"), "firmware " + rel)


class OversizeManifestTest(SandboxCase):
    seed = ()

    def test_oversize_manifests(self):
        pkg = os.path.join(self.sb.layout.root, "big.zip")
        make_package(pkg, {"name": "big", "description": "x" * (200 << 20)})
        r = self.cli("install", "--json", pkg)
        self.assertEqual(r.json(), {"code": 1,
                                    "message": "读取 theme.json 失败: 文件过大（上限 64 KB）"})
        self.assertFalse(os.path.exists(os.path.join(self.store, "big")))
        write_theme(self.store, "huge", json.dumps({"name": "huge", "description": "x" * (40 << 20)}))
        rows = self.cli("list", "--json").json()["themes"]
        self.assertEqual([row["label"] for row in rows if row["name"] == "huge"], ["huge（清单损坏）"])


if __name__ == "__main__":
    unittest.main()
