"""check and pack from outside, as a theme author runs them: a table of
themes that pass, that are refused for each kind of fault, and that pass
with warnings, each as a directory and as a package; pack's bytes, what it
leaves behind, and pack then install; the commands' help and usage errors."""

import json
import os
import shutil
import stat
import zipfile

from e2e_support import REPO, DirCase, read, tree_files

TEMPLATE = os.path.join(REPO, "examples", "theme-template")
PNG = read(os.path.join(TEMPLATE, "preview.png"))

CHECK_HELP = (
    "用法: vorel-theme check [选项] <主题包|目录>\n"
    "检查主题包或主题目录能否安装（不安装）\n"
    "\n"
    "选项:\n"
    "  --json                         以 JSON 输出（供固件分发器解析）\n"
    "  --theme-root <目录>            主题目录，默认 /etc/mnt/web-themes\n"
    "  --webroot <目录>               设备 Web 根，默认 /usr/ikuai/www\n"
    "\n"
    "选项须写在 <主题包|目录> 之前。\n"
)
PACK_HELP = (
    "用法: vorel-theme pack [选项] <目录>\n"
    "把主题目录打包为 .vtheme（-o 指定输出文件）\n"
    "\n"
    "选项:\n"
    "  -o <文件>                      输出文件，默认为当前目录下的 <主题名>.vtheme\n"
    "  --json                         以 JSON 输出（供固件分发器解析）\n"
    "  --theme-root <目录>            主题目录，默认 /etc/mnt/web-themes\n"
    "  --webroot <目录>               设备 Web 根，默认 /usr/ikuai/www\n"
    "\n"
    "选项须写在 <目录> 之前。\n"
)


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def zip_dir(src, dst, prefix="", links=()):
    """A package of src as another tool would make it, with the given
    (name, target) pairs as symbolic-link entries."""
    with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
        for dirpath, dirnames, filenames in os.walk(src):
            dirnames.sort()
            rel = os.path.relpath(dirpath, src)
            if rel != ".":
                z.writestr(prefix + rel + "/", b"")
            for name in sorted(filenames):
                z.write(os.path.join(dirpath, name), prefix + os.path.normpath(os.path.join(rel, name)))
        for name, target in links:
            info = zipfile.ZipInfo(prefix + name)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, target)
    return dst


class AuthorCase(DirCase):
    def theme(self, name="good", manifest=None, files=None, drop=()):
        """A theme directory: the smallest that passes with no warning
        (manifest with a label, an entry page loading its own script and
        style sheet, a thumbnail), changed by manifest (keys set, None
        removes), files (rel -> content) and drop (rels removed)."""
        root = os.path.join(self.tmp, name)
        m = {"name": "good", "label": "好主题", "version": "1.0"}
        m.update(manifest or {})
        m = {k: v for k, v in m.items() if v is not None}
        base = {
            "theme.json": json.dumps(m, ensure_ascii=False),
            "preview.png": PNG,
            "www/index.html": '<!DOCTYPE html><link rel="stylesheet" href="/static/a.css">'
                              '<script src="static/a.js"></script>',
            "www/static/a.css": "body{}",
            "www/static/a.js": "1;",
        }
        base.update(files or {})
        for rel, data in base.items():
            if rel not in drop and data is not None:
                write(root, rel, data)
        return root

    def check(self, *args, env=None):
        r = self.cli("check", *args, env=env)
        self.assertEqual(r.err, "", r)
        return r


class CheckTest(AuthorCase):
    def test_table(self):
        jpeg = b"\xff\xd8\xff\xe0" + bytes(20)
        cases = [
            # (what, theme kwargs, errors, warnings)
            ("good", {}, [], []),
            ("no static", {"drop": ("www/static/a.css", "www/static/a.js"),
                           "files": {"www/index.html": "<p>x</p>"}},
             ["缺少 www/static 目录"], []),
            ("no entry page", {"drop": ("www/index.html",)}, ["缺少 www/index.html"], []),
            ("broken JSON", {"files": {"theme.json": '{"name": "good",\n  label: 1}'}},
             ["解析 theme.json 失败: JSON 语法错误（第 2 行第 3 列，读到 '\"good\",<U+000A>  l'）"], []),
            ("wrong type", {"manifest": {"name": 5}},
             ["解析 theme.json 失败: 字段 name 应为字符串，实为数字"], []),
            ("reserved name", {"manifest": {"name": "official"}}, ["保留名，不可用: official"], []),
            ("state file name", {"manifest": {"name": "enabled"}}, ["保留名，不可用: enabled"], []),
            ("overlay climbs", {"manifest": {"overlay": ["../etc"]}},
             ['overlay "../etc": 不允许 ..'], []),
            ("overlay of the switcher's own", {"manifest": {"overlay": ["./a.theme-prev"]}},
             ['overlay "./a.theme-prev": 切换器自用的名字，不可作为覆盖项'], []),
            ("description with a newline", {"manifest": {"description": "a\nb"}},
             ["description 含控制字符"], []),
            ("label with a BEL", {"manifest": {"label": "a\x07b"}}, ["label 含控制字符"], []),
            ("blank entry page", {"files": {"www/index.html": " \n\t "}}, ["www/index.html 为空"], []),
            ("thumbnail not PNG", {"files": {"preview.png": jpeg}},
             ["预览图内容与扩展名不符，已拒绝: preview.png（不是 PNG 图片）"], []),
            ("entry page script missing", {"drop": ("www/static/a.js",)},
             ['入口页引用的脚本 "static/a.js" 不在主题内（缺少 www/static/a.js）'], []),
            ("several faults at once", {"manifest": {"name": "official"},
                                       "drop": ("www/static/a.css",)},
             ["保留名，不可用: official",
              '入口页引用的样式表 "/static/a.css" 不在主题内（缺少 www/static/a.css）'], []),
            ("warnings only", {
                "manifest": {"label": None, "overlay": ["json/menu.json", "static/x"]},
                "drop": ("preview.png",),
                "files": {"www/static/appmarket/own.js": "",
                          "www/index.html": '<script src="/static/a.js"></script>'
                                            '<script src="/static/appmarket/app.js"></script>'
                                            '<script src="https://cdn.example/x.js"></script>'
                                            '<link rel=stylesheet href="/fw.css">'}},
             [], ["没有预览图（preview.png、preview.jpg 或 preview.webp），列表中不显示缩略图",
                  "未设置 label，列表中将显示主题名 good",
                  'overlay "json/menu.json": 主题未提供 www/json/menu.json，切换时保留设备原有的文件',
                  'overlay "static/x" 位于 static 或 index.html 之内，随它们一起替换，无需列出',
                  "主题自带 www/static/appmarket，切换后将代替固件的同名目录",
                  '入口页引用的脚本 "https://cdn.example/x.js" 指向设备之外（其他主机、绝对地址或其他协议），'
                  '换一个地址访问设备或不能上网时将无法加载',
                  '入口页引用的样式表 "/fw.css" 不在主题内，将取自设备 Web 根的 fw.css']),
        ]
        scratch = os.path.join(self.tmp, "scratch")
        os.mkdir(scratch)
        for what, kwargs, errors, warnings in cases:
            root = self.theme(name=what.replace(" ", "_"), **kwargs)
            package = zip_dir(root, root + ".vtheme", prefix="top/")
            for target in (root, package):
                with self.subTest(what, target=os.path.basename(target)):
                    r = self.check("--json", target, env={"TMPDIR": scratch})
                    self.assertEqual(r.code, 1 if errors else 0, r)
                    record = r.json()
                    self.assertEqual(list(record), ["ok", "name", "label", "errors", "warnings"]
                                     if record["name"] else ["ok", "name", "errors", "warnings"])
                    self.assertEqual((record["ok"], record["errors"], record["warnings"]),
                                     (not errors, errors, warnings))
                    # Nothing left where the package was unpacked.
                    self.assertEqual(os.listdir(scratch), [])

    def test_text_report(self):
        good = self.theme()
        r = self.check(good)
        self.assertEqual((r.code, r.out), (0, "检查通过: 好主题 (good)\n"))
        bad = self.theme("bad", manifest={"label": None}, drop=("www/static/a.js",))
        r = self.check(bad)
        self.assertEqual((r.code, r.out), (1, (
            '错误: 入口页引用的脚本 "static/a.js" 不在主题内（缺少 www/static/a.js）\n'
            "警告: 未设置 label，列表中将显示主题名 good\n"
            "检查未通过: 1 个错误，1 条警告\n")))

    def test_package_refusals(self):
        good = self.theme()
        two = os.path.join(self.tmp, "two")
        shutil.copytree(good, os.path.join(two, "good"))
        write(two, "__MACOSX/._theme.json", "")
        not_package = os.path.join(self.tmp, "notes.txt")
        write(self.tmp, "notes.txt", "<html></html>")
        empty = os.path.join(self.tmp, "empty.vtheme")
        write(self.tmp, "empty.vtheme", "")
        missing = os.path.join(self.tmp, "missing.vtheme")
        cases = [
            ("not a package", not_package, "无法识别主题包格式：需要 zip 或 tar.gz（.vtheme）"),
            ("empty", empty, "上传内容为空"),
            ("missing", missing, missing + ": 文件或目录不存在"),
            ("link entry", zip_dir(good, os.path.join(self.tmp, "link.zip"),
                                   links=[("www/static/l", "/etc/passwd")]),
             "主题包内含符号链接，已拒绝: www/static/l"),
            ("two top directories", zip_dir(two, os.path.join(self.tmp, "two.zip")),
             "主题包内未找到 theme.json（应位于包根目录或唯一的顶层目录内）"),
        ]
        for what, target, message in cases:
            with self.subTest(what):
                r = self.check("--json", target)
                self.assertEqual((r.code, r.out), (1, json.dumps(
                    {"ok": False, "name": None, "errors": [message], "warnings": []},
                    ensure_ascii=False, separators=(",", ":")) + "\n"))

    def test_directory_refusals(self):
        link = self.theme("link")
        os.symlink("a.js", os.path.join(link, "www", "static", "l.js"))
        many = self.theme("many")
        for i in range(20000):
            open(os.path.join(many, "www", "static", "f%05d" % i), "w").close()
        cases = [
            (link, "目录内含符号链接，无法打包: www/static/l.js"),
            (many, "主题包文件过多（20007 个，上限 20000）"),
        ]
        for target, message in cases:
            with self.subTest(message):
                r = self.check("--json", target)
                self.assertEqual(r.code, 1)
                self.assertEqual(r.json()["errors"], [message])

    def test_usage_errors(self):
        good = self.theme()
        cases = [
            ([], "缺少参数 <主题包|目录>"),
            ([good, "--json"], "多余的参数: --json（选项须写在 <主题包|目录> 之前）"),
            ([good, "other"], "多余的参数: other"),
            ([""], "参数 <主题包|目录> 为空"),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                r = self.cli("check", *args)
                self.assertEqual((r.code, r.out, r.err), (2, "", complaint + "\n\n" + CHECK_HELP))
        r = self.cli("check", "--help")
        self.assertEqual((r.code, r.out, r.err), (2, "", CHECK_HELP))


class AgreementTest(AuthorCase):
    """Hostile and honest themes through check, install, use and use --trial:
    check passes exactly the packages install takes, and each one taken
    switches, goes on trial and comes back byte for byte."""

    def web(self):
        """The web root's files and their bytes."""
        out = {}
        for rel in tree_files(self.webroot):
            with open(os.path.join(self.webroot, rel), "rb") as f:
                out[rel] = f.read()
        return out

    def stock(self):
        write(self.webroot, "index.html", "<html><head></head>stock index</html>")
        write(self.webroot, "static/app.js", "stock app")
        write(self.webroot, "json/menu.json", "stock menu")

    def test_check_and_install_agree(self):
        cases = [
            # (what, theme kwargs, taken)
            ("honest", {}, True),
            ("overlay spelt another way", {"manifest": {"overlay": ["./json/menu.json",
                                                                    "json//menu.json"]},
                                           "files": {"www/json/menu.json": "own menu"}}, True),
            ("overlay of the switcher's own", {"manifest": {"overlay": ["notes.theme-prev"]}},
             False),
            ("description with a newline", {"manifest": {"description": "a\nb"}}, False),
            ("label with a tab", {"manifest": {"label": "a\tb"}}, False),
            ("empty entry page", {"files": {"www/index.html": ""}}, False),
            ("blank entry page", {"files": {"www/index.html": "\n  \n"}}, False),
            ("script below static missing", {"drop": ("www/static/a.js",)}, False),
            ("missing script after <!-->", {"files": {"www/index.html":
                '<!--><script src="/static/js/app.js"></script><script src="static/a.js"></script>'
                '<link rel="stylesheet" href="/static/a.css">'}}, False),
            ("missing script inside textarea", {"files": {"www/index.html":
                '<textarea><script src="/static/js/app.js"></script></textarea>'
                '<script src="static/a.js"></script><link rel="stylesheet" href="/static/a.css">'}},
             True),
            ("skin", {"manifest": {"base": "stock", "inject": ["static/a.css", "./static/a.js"]},
                      "drop": ("www/index.html",)}, True),
            ("skin with its own entry page", {"manifest": {"base": "stock"}}, False),
            ("skin injecting what it lacks", {"manifest": {"base": "stock",
                                                           "inject": ["static/gone.css"]},
                                              "drop": ("www/index.html",)}, False),
            ("skin injecting an image", {"manifest": {"base": "stock", "inject": ["static/a.png"]},
                                         "files": {"www/static/a.png": PNG},
                                         "drop": ("www/index.html",)}, False),
            ("skin injecting outside www", {"manifest": {"base": "stock",
                                                         "inject": ["../a.css"]},
                                            "files": {"a.css": "p{}"},
                                            "drop": ("www/index.html",)}, False),
            ("another base", {"manifest": {"base": "aurora"}}, False),
        ]
        for what, kwargs, taken in cases:
            with self.subTest(what):
                shutil.rmtree(self.store, True)
                shutil.rmtree(self.webroot, True)
                self.stock()
                root = self.theme(name=what.replace(" ", "_").replace("'", ""), **kwargs)
                package = zip_dir(root, root + ".vtheme", prefix="top/")
                checked = self.check("--json", package)
                self.assertEqual(checked.json()["ok"], taken, checked)
                installed = self.cli("install", package)
                self.assertEqual(installed.code, 0 if taken else 1, installed)
                if not taken:
                    continue
                before = self.web()
                r = self.cli("use", "good")
                self.assertEqual(r.code, 0, r)
                r = self.cli("disable")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.web(), before)
                r = self.cli("use", "--trial", "60s", "good")
                self.assertEqual(r.code, 0, r)
                r = self.cli("revert")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.web(), before)


class PackTest(AuthorCase):
    def test_reproducible_and_installs_as_the_directory(self):
        src = os.path.join(self.tmp, "template")
        shutil.copytree(TEMPLATE, src)
        r = self.cli("pack", src, cwd=self.tmp)
        self.assertEqual((r.code, r.err), (0, ""), r)
        first = os.path.join(self.tmp, "my-theme.vtheme")
        self.assertRegex(r.out, r"^已打包: my-theme\.vtheme \(我的主题 \(my-theme\)，\d+ 字节，12 个条目\)\n$")

        # Other times and modes of the sources, another output name: the
        # same bytes.
        os.utime(os.path.join(src, "www", "index.html"), (1, 1))
        os.chmod(os.path.join(src, "theme.json"), 0o600)
        second = os.path.join(self.tmp, "again.vtheme")
        r = self.cli("pack", "--json", "-o", second, src)
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(r.json(), {"ok": True, "name": "my-theme", "label": "我的主题",
                                    "errors": [], "warnings": [], "file": second,
                                    "bytes": os.path.getsize(first)})
        self.assertEqual(read(first), read(second))

        names = zipfile.ZipFile(first).namelist()
        self.assertEqual(names[:4], ["preview.png", "theme.json", "www/", "www/index.html"])
        self.assertEqual(self.check(first).code, 0)

        r = self.cli("install", first)
        self.assertEqual((r.code, r.out, r.err), (0, "已安装主题: 我的主题 (my-theme, v0.1.0)\n", ""))
        stored = os.path.join(self.store, "my-theme")
        self.assertEqual(tree_files(stored), tree_files(src))
        for rel in tree_files(src):
            self.assertEqual(read(os.path.join(stored, rel)), read(os.path.join(src, rel)), rel)
        self.assertTrue(os.path.isdir(os.path.join(stored, "www", "static", "css")))

    def test_refused_directory_writes_nothing(self):
        out_dir = os.path.join(self.tmp, "out")
        os.mkdir(out_dir)
        bad = self.theme(drop=("www/static/a.js",))
        out = os.path.join(out_dir, "bad.vtheme")
        r = self.cli("pack", "-o", out, bad)
        self.assertEqual((r.code, r.err), (1, ""))
        self.assertEqual(r.out, '错误: 入口页引用的脚本 "static/a.js" 不在主题内（缺少 www/static/a.js）\n'
                                "检查未通过: 1 个错误，0 条警告\n")
        self.assertEqual(os.listdir(out_dir), [])

    def test_unwritable_output_leaves_nothing(self):
        good = self.theme()
        missing_dir = os.path.join(self.tmp, "no", "such")
        r = self.cli("pack", "-o", os.path.join(missing_dir, "x.vtheme"), good)
        self.assertEqual((r.code, r.out), (1, ""))
        self.assertTrue(r.err.startswith("错误: 无法创建输出文件: "), r.err)
        self.assertTrue(r.err.endswith(": 文件或目录不存在\n"), r.err)
        # An existing output is replaced whole.
        out = os.path.join(self.tmp, "x.vtheme")
        write(self.tmp, "x.vtheme", "old")
        r = self.cli("pack", "-o", out, good)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(zipfile.ZipFile(out).testzip(), None)
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(["good", "x.vtheme"]))

    def test_warnings_go_to_standard_error(self):
        src = self.theme(drop=("preview.png",))
        r = self.cli("pack", "-o", os.path.join(self.tmp, "p.vtheme"), src)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "警告: 没有预览图（preview.png、preview.jpg 或 preview.webp），"
                                "列表中不显示缩略图\n")

    def test_usage_errors(self):
        good = self.theme()
        cases = [
            ([good, "-o", "x.vtheme"], "多余的参数: -o（选项须写在 <目录> 之前）"),
            (["-o"], "选项 -o 缺少值"),
            ([], "缺少参数 <目录>"),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                r = self.cli("pack", *args, cwd=self.tmp)
                self.assertEqual((r.code, r.out, r.err), (2, "", complaint + "\n\n" + PACK_HELP))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["good"])
        # -o belongs to pack alone.
        r = self.cli("check", "-o", "x", good)
        self.assertEqual((r.code, r.err), (2, "未知选项: -o\n\n" + CHECK_HELP))


if __name__ == "__main__":
    import unittest
    unittest.main()
