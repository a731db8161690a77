"""The release archive's samples as an author and an owner meet them: every
sample skin and the skin template pass check with neither error nor
warning; the packages of pack_themes.py --skins (the archive's samples/)
install, list as skins, and each switched in on the sandbox router is the
stock entry page with the skin's elements before </head>, its files served
over the stock static tree; disable brings the stock UI back."""

import json
import os
import subprocess
import sys
import tempfile

from e2e_support import REPO, STOCK, SandboxCase, http_get, read, run_exe

SKINS = os.path.join(REPO, "examples", "skins")
TEMPLATE = os.path.join(REPO, "examples", "skin-template")
PACK_PY = os.path.join(REPO, "tools", "sandbox", "pack_themes.py")


def skin_dirs():
    return [os.path.join(SKINS, n) for n in sorted(os.listdir(SKINS))] + [TEMPLATE]


def manifest_of(src):
    with open(os.path.join(src, "theme.json"), encoding="utf-8") as f:
        return json.load(f)


def composed(stock, inject):
    """The stock entry page as a switch to a skin with these inject items
    leaves it."""
    elements = "".join('<link rel="stylesheet" href="/%s">' % p if p.endswith(".css")
                       else '<script src="/%s"></script>' % p for p in inject)
    at = stock.lower().index(b"</head>")
    return stock[:at] + elements.encode() + stock[at:]


class SamplesTest(SandboxCase):
    seed = ()

    def test_each_skin_checks_clean(self):
        for src in skin_dirs():
            with self.subTest(os.path.basename(src)):
                r = run_exe(["check", "--json", src], {})
                self.assertEqual(r.code, 0, r)
                got = r.json()
                self.assertEqual((got["ok"], got["errors"], got["warnings"]), (True, [], []), got)

    def test_samples_install_and_switch_on_the_stock_ui(self):
        out = tempfile.mkdtemp(prefix="vorel-e2e-")
        self.addCleanup(subprocess.run, ["rm", "-rf", out])
        subprocess.run([sys.executable, PACK_PY, "--skins", out], check=True, capture_output=True)
        stock = read(os.path.join(STOCK, "index.html"))
        names = sorted(os.listdir(SKINS))
        for name in names:
            r = self.cli("install", os.path.join(out, name + ".vtheme"))
            self.assertEqual(r.code, 0, r)
        rows = {t["name"]: t for t in self.cli("list", "--json").json()["themes"]}
        for name in names:
            self.assertEqual(rows[name].get("base"), "stock", rows[name])
        self.assertNotIn("base", rows["official"])

        for name in names:
            with self.subTest(name):
                src = os.path.join(SKINS, name)
                inject = manifest_of(src)["inject"]
                r = self.cli("use", name)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.live_page(), composed(stock, inject))
                for item in inject:
                    status, body = http_get(self.sb.url("/" + item))
                    self.assertEqual((status, body), (200, read(os.path.join(src, "www", item))))
                # The stock static tree is still there beneath the skin.
                status, body = http_get(self.sb.url("/static/css/stock.css"))
                self.assertEqual((status, body), (200, read(os.path.join(STOCK, "static", "css", "stock.css"))))

        r = self.cli("disable")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.live_page(), stock)
