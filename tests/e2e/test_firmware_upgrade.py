"""The stock backup follows a firmware upgrade, tried from outside with the
built executable on the sandbox router: a theme is live, the firmware
rebuilds the web root at boot with a new stock UI, ensure switches the theme
in again over it, and disable brings back the new stock UI, not the one of
the first switch. A skin is composed again on the new stock UI."""

import os
import shutil
import tempfile
import unittest

from e2e_support import STOCK, SandboxCase, read, tree_files
from test_skins import ELEMENTS, skin_package

NEW_MARK = b"<!-- firmware 2.0 -->\n"


class FirmwareUpgradeTest(SandboxCase):
    seed = ("aurora",)

    def upgrade_firmware(self):
        """Lays down, as the firmware does at boot, a newer stock UI: its entry
        page changed and a new script in its static tree."""
        tmp = tempfile.mkdtemp(prefix="vorel-e2e-stock-")
        self.addCleanup(shutil.rmtree, tmp, True)
        new_stock = os.path.join(tmp, "stock-2.0")
        shutil.copytree(STOCK, new_stock)
        with open(os.path.join(new_stock, "index.html"), "ab") as f:
            f.write(NEW_MARK)
        with open(os.path.join(new_stock, "static", "js", "firmware-2.0.js"), "w") as f:
            f.write("/* new in 2.0 */\n")
        self.sb.rebuild_webroot(new_stock)
        return new_stock

    def test_use_upgrade_ensure_disable(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.assert_themed("aurora")
        new_stock = self.upgrade_firmware()
        self.assertTrue(self.live_page().endswith(NEW_MARK))

        done = self.cli("ensure")
        self.assertEqual(done.code, 0, done)
        self.assert_themed("aurora")
        backup = os.path.join(self.store, "official")
        self.assertEqual(read(os.path.join(backup, "index.html")),
                         read(os.path.join(new_stock, "index.html")))
        self.assertEqual(tree_files(os.path.join(backup, "static")),
                         tree_files(os.path.join(new_stock, "static")))

        done = self.cli("disable")
        self.assertEqual(done.code, 0, done)
        self.assertEqual(self.live_page(), read(os.path.join(new_stock, "index.html")))
        self.assertEqual(tree_files(os.path.join(self.webroot, "static")),
                         tree_files(os.path.join(new_stock, "static")))
        self.assertFalse(os.path.lexists(os.path.join(self.store, "active")))
        self.assert_no_leftovers()

    def test_skin_is_composed_again_on_the_new_stock_ui(self):
        package = skin_package(os.path.join(self.sb.layout.root, "night.vtheme"))
        self.assertEqual(self.cli("install", package).code, 0)
        self.assertEqual(self.cli("use", "night").code, 0)
        new_stock = self.upgrade_firmware()

        done = self.cli("ensure")
        self.assertEqual(done.code, 0, done)
        page = read(os.path.join(new_stock, "index.html"))
        at = page.lower().index(b"</head>")
        self.assertEqual(self.live_page(), page[:at] + ELEMENTS + page[at:])
        self.assertEqual(set(tree_files(os.path.join(self.webroot, "static"))),
                         set(tree_files(os.path.join(new_stock, "static"))) |
                         {"night/night.css", "night/night.js"})

        done = self.cli("disable")
        self.assertEqual(done.code, 0, done)
        self.assertEqual(self.live_page(), page)
        self.assertEqual(tree_files(os.path.join(self.webroot, "static")),
                         tree_files(os.path.join(new_stock, "static")))
        self.assert_no_leftovers()


if __name__ == "__main__":
    unittest.main()
