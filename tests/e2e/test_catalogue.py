"""list and show from outside, on a store made for the test."""

import json
import os
import unittest

from e2e_support import DirCase, dir_bytes, write_theme

TWENTY = "twenty-characters-xx"


class CatalogueTest(DirCase):
    def setUp(self):
        super().setUp()
        write_theme(self.store, "abc", {"name": "abc", "label": "ABC", "version": "1.0"})
        write_theme(self.store, "broken", "{not json")
        write_theme(self.store, TWENTY, {"name": TWENTY, "label": "Twenty", "requires_os": "3.7",
                                         "overlay": ["json/menu.json", "json/extra.json"]},
                    files={"json/menu.json": "{}"})
        write_theme(self.store, "极光", {"name": "极光", "label": "极光主题", "builtin": True})
        os.symlink(os.path.join(self.store, "abc"), os.path.join(self.store, "link-to-abc"))

    def test_list_text(self):
        r = self.cli("list")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, (
            "可用主题 (theme root: %s)\n"
            " * official         设备原始主题\n"
            "   abc              ABC\n"
            "   broken           broken（清单损坏）\n"
            "   twenty-characters-xx Twenty\n"
            "   极光               极光主题\n") % self.store)

    def test_list_json(self):
        r = self.cli("list", "--json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out.count("\n"), 1)
        got = json.loads(r.out, object_pairs_hook=list)
        self.assertEqual(got, [
            ("current", "official"),
            ("themes", [
                [("name", "official"), ("label", "设备原始主题"), ("builtin", True),
                 ("has_menu", False), ("current", True)],
                [("name", "abc"), ("label", "ABC"), ("version", "1.0"), ("builtin", False),
                 ("has_menu", False), ("current", False),
                 ("bytes", dir_bytes(os.path.join(self.store, "abc")))],
                [("name", "broken"), ("label", "broken（清单损坏）"), ("builtin", False),
                 ("has_menu", False), ("current", False)],
                [("name", TWENTY), ("label", "Twenty"), ("builtin", False),
                 ("overlay", ["json/menu.json", "json/extra.json"]), ("has_menu", True),
                 ("current", False), ("bytes", dir_bytes(os.path.join(self.store, TWENTY))),
                 ("requires_os", "3.7")],
                [("name", "极光"), ("label", "极光主题"), ("builtin", False),
                 ("has_menu", False), ("current", False),
                 ("bytes", dir_bytes(os.path.join(self.store, "极光")))],
            ]),
        ])

    def test_show_text(self):
        r = self.cli("show")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, (
            "插件状态: false   当前主题: official\n"
            "  official       设备原始主题\n"
            "  abc            ABC\n"
            "  broken         broken（清单损坏）\n"
            "  twenty-characters-xx Twenty\n"
            "  极光             极光主题\n"))

    def test_show_json(self):
        r = self.cli("show", "--json")
        self.assertEqual(r.code, 0, r)
        got = json.loads(r.out, object_pairs_hook=list)
        self.assertEqual([k for k, _ in got], ["current", "status", "themes"])
        got = dict(got)
        self.assertEqual(got["current"], dict(got["status"])["current"])
        listed = json.loads(self.cli("list", "--json").out)["themes"]
        self.assertEqual([dict(row) for row in got["themes"]], listed)
        self.assertEqual(dict(got["status"])["entry_http"], 200)

    def test_html_characters_stay_literal(self):
        write_theme(self.store, "tags", {"name": "tags", "label": "<b>&</b>"})
        r = self.cli("list", "--json")
        self.assertIn('"label":"<b>&</b>"', r.out)


class MissingStoreTest(DirCase):
    def test_list(self):
        r = self.cli("list", "--json")
        self.assertEqual((r.code, r.out), (0, '{"current":"official","themes":null}\n'))
        r = self.cli("list")
        self.assertEqual((r.code, r.out), (0, "可用主题 (theme root: %s)\n" % self.store))

    def test_show(self):
        r = self.cli("show")
        self.assertEqual((r.code, r.out), (0, "插件状态: false   当前主题: official\n"))
        got = self.cli("show", "--json").json()
        self.assertIsNone(got["themes"])
        self.assertEqual(got["current"], "official")
        self.assertFalse(os.path.exists(self.store))

    def test_empty_store_lists_the_stock_row(self):
        os.makedirs(self.store)
        got = self.cli("list", "--json").json()
        self.assertEqual([t["name"] for t in got["themes"]], ["official"])


class UnreadableStoreTest(DirCase):
    def test_store_that_is_a_file_fails(self):
        with open(self.store, "w") as f:
            f.write("not a directory")
        for cmd in ("list", "show"):
            with self.subTest(cmd=cmd):
                r = self.cli(cmd, "--json")
                self.assertEqual(r.code, 1, r)
                failure = json.loads(r.out, object_pairs_hook=list)
                self.assertEqual([k for k, _ in failure], ["code", "message"])
                r = self.cli(cmd)
                self.assertEqual((r.code, r.out), (1, ""))
                self.assertTrue(r.err.startswith("错误: "), r.err)


if __name__ == "__main__":
    unittest.main()
