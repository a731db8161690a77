"""A skin from outside: a package with "base": "stock" checked, installed,
listed, switched in over the sandbox router's stock UI (its elements inserted
before the stock page's </head>, its files over the stock static tree), put
on trial and reverted, made again by ensure on a rebuilt web root, and
disabled back to the stock UI byte for byte."""

import os
import zipfile

from e2e_support import STOCK, SandboxCase, http_get, read, tree_files

CSS = "body{filter:invert(1)}"
ELEMENTS = (b'<link rel="stylesheet" href="/static/night/night.css">'
            b'<script src="/static/night/night.js"></script>')


def skin_package(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("theme.json", '{"name":"night","label":"夜间","base":"stock",'
                                 '"inject":["static/night/night.css","static/night/night.js"]}')
        z.writestr("www/static/night/night.css", CSS)
        z.writestr("www/static/css/stock.css", "/* the skin's own */")
        z.writestr("www/static/night/night.js", "1;")
    return path


class SkinTest(SandboxCase):
    seed = ("paper",)

    def web(self):
        out = {}
        for rel in tree_files(self.webroot):
            out[rel] = read(os.path.join(self.webroot, rel))
        return out

    def composed(self):
        stock = self.stock_page()
        at = stock.lower().index(b"</head>")
        return stock[:at] + ELEMENTS + stock[at:]

    def assert_skinned(self):
        self.assertEqual(self.live_page(), self.composed())
        for path, want in (("/static/night/night.css", CSS.encode()),
                           ("/static/css/stock.css", b"/* the skin's own */"),
                           ("/static/night/night.js", b"1;"),
                           ("/static/js/stock.js", read(os.path.join(STOCK, "static/js/stock.js")))):
            self.assertEqual(http_get(self.sb.url(path)), (200, want), path)
        live = set(tree_files(os.path.join(self.webroot, "static")))
        self.assertEqual(live, set(tree_files(os.path.join(STOCK, "static"))) |
                         {"night/night.css", "night/night.js"})
        self.assertEqual(self.state("enabled"), "night\n")
        self.assert_appmarket_kept()
        self.assert_no_leftovers()
        # Nothing composed is kept in the store.
        self.assertFalse(os.path.exists(os.path.join(self.store, "night", "www", "index.html")))

    def test_install_switch_trial_ensure_disable(self):
        package = skin_package(os.path.join(self.sb.layout.root, "night.vtheme"))
        self.assertEqual(self.cli("check", package).code, 0)
        r = self.cli("install", package)
        self.assertEqual(r.code, 0, r)
        rows = {row["name"]: row for row in self.cli("list", "--json").json()["themes"]}
        self.assertEqual(rows["night"]["base"], "stock")
        self.assertNotIn("base", rows["paper"])
        self.assertIn("night            夜间  [皮肤，基于设备原始界面]\n", self.cli("list").out)

        stock = self.web()
        r = self.cli("use", "night")
        self.assertEqual((r.code, r.out), (0, "已切换到主题: night\n"), r)
        self.assert_skinned()

        # From a full theme on trial to the skin, and back to it byte for byte.
        self.assertEqual(self.cli("use", "paper").code, 0)
        paper = self.web()
        r = self.cli("use", "--trial", "60s", "night")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.live_page(), self.composed())
        r = self.cli("revert")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.web(), paper)

        # The firmware rebuilds the web root at boot: ensure composes again.
        self.assertEqual(self.cli("use", "night").code, 0)
        self.sb.rebuild_webroot()
        r = self.cli("ensure")
        self.assertEqual(r.code, 0, r)
        self.assert_skinned()

        r = self.cli("disable")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.web(), stock)
        self.assert_stock()
