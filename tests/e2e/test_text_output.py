"""Package text on the owner's terminal: entry names holding terminal
controls (ESC, BEL, CR) in the refusals of links and FIFOs, from a tar.gz
and a ZIP package, through check and install. Text mode shows them escaped
and writes no raw control byte; JSON mode is unchanged."""

import io
import json
import os
import stat
import tarfile
import zipfile

from e2e_support import DirCase

# Sets the terminal's title, rings the bell and returns to the line's start.
HOSTILE = "www/static/\x1b]0;pwned\x07\rOK"
SHOWN = "www/static/\\x1b]0;pwned\\a\\rOK"
CONTROL_BYTES = (b"\x1b", b"\x07", b"\r")


def tar_gz(path, kind):
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as t:
        page = b"<html>x</html>"
        info = tarfile.TarInfo("www/index.html")
        info.size = len(page)
        t.addfile(info, io.BytesIO(page))
        info = tarfile.TarInfo(HOSTILE)
        info.type = kind
        if kind == tarfile.SYMTYPE:
            info.linkname = "/etc/passwd"
        t.addfile(info)
    return path


def zip_file(path, mode):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("www/index.html", "<html>x</html>")
        info = zipfile.ZipInfo(HOSTILE)
        info.create_system = 3
        info.external_attr = mode << 16
        z.writestr(info, "/etc/passwd" if stat.S_ISLNK(mode) else "")
    return path


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")) + "\n"


class HostileNamesTest(DirCase):
    def packages(self):
        """(what, package path, the refusal as the intake words it)."""
        p = lambda name: os.path.join(self.tmp, name)
        return [
            ("tar link", tar_gz(p("link.tar.gz"), tarfile.SYMTYPE), "主题包内含链接，已拒绝: "),
            ("tar fifo", tar_gz(p("fifo.tar.gz"), tarfile.FIFOTYPE),
             "主题包内含非常规条目（'6'），已拒绝: "),
            ("zip link", zip_file(p("link.zip"), stat.S_IFLNK | 0o777), "主题包内含符号链接，已拒绝: "),
            ("zip fifo", zip_file(p("fifo.zip"), stat.S_IFIFO | 0o644),
             "主题包内含非常规文件，已拒绝: "),
        ]

    def assert_no_controls(self, r):
        for byte in CONTROL_BYTES:
            self.assertNotIn(byte, r.out_bytes + r.err_bytes, r)

    def test_text_mode_escapes_the_name(self):
        for what, pkg, refusal in self.packages():
            with self.subTest(what):
                r = self.cli("check", pkg)
                self.assert_no_controls(r)
                self.assertEqual((r.code, r.out, r.err), (
                    1, "错误: " + refusal + SHOWN + "\n检查未通过: 1 个错误，0 条警告\n", ""))

                r = self.cli("install", pkg)
                self.assert_no_controls(r)
                self.assertEqual((r.code, r.out, r.err), (1, "", "错误: " + refusal + SHOWN + "\n"))

    def test_json_mode_is_unchanged(self):
        for what, pkg, refusal in self.packages():
            with self.subTest(what):
                r = self.cli("check", "--json", pkg)
                self.assertEqual((r.code, r.out, r.err), (1, compact(
                    {"ok": False, "name": None, "errors": [refusal + HOSTILE], "warnings": []}), ""))

                r = self.cli("install", "--json", pkg)
                self.assertEqual((r.code, r.out, r.err),
                                 (1, compact({"code": 1, "message": refusal + HOSTILE}), ""))
