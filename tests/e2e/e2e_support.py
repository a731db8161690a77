"""Shared pieces of the end-to-end tests: the executable under test, the
sandbox router, a minimal entry-page server, and small theme fixtures.

The executable comes from the environment variable VOREL_THEME_BIN (CTest
passes the built target). Every run of it gets VOREL_THEME_WEBSERVER pointing
at a sandbox's control wrapper or at a program that does not exist, so the
machine's own nginx is never touched.
"""

import http.server
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest
import urllib.error
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "sandbox"))

import router  # noqa: E402

EXE = os.environ.get("VOREL_THEME_BIN", os.path.join(REPO, "build", "vorel-theme"))
THEMES = router.THEMES
STOCK = router.STOCK
NO_WEBSERVER = "/nonexistent/vorel-e2e/nginx"


class Run:
    """The outcome of one run of the executable."""

    def __init__(self, done):
        self.code = done.returncode
        self.out_bytes = done.stdout
        self.err_bytes = done.stderr
        self.out = done.stdout.decode("utf-8")
        self.err = done.stderr.decode("utf-8")

    def json(self):
        return json.loads(self.out)

    def __repr__(self):
        return "Run(code=%d, out=%r, err=%r)" % (self.code, self.out, self.err)


def exe_env(env):
    """The environment of a run: this one without the executable's own
    settings, the machine's web server out of reach, then env."""
    full = {k: v for k, v in os.environ.items()
            if not k.startswith(("VOREL_THEME_", "APP_"))}
    full["VOREL_THEME_WEBSERVER"] = NO_WEBSERVER
    full.update(env)
    return full


def run_exe(args, env, timeout=300, input=None, cwd=None):
    """Runs the executable (in cwd when given); input (bytes) becomes its
    standard input, which is otherwise empty."""
    return Run(subprocess.run([EXE] + list(args), env=exe_env(env), capture_output=True,
                              timeout=timeout, input=input if input is not None else b"",
                              cwd=cwd))


def start_exe(args, env, output=subprocess.PIPE):
    """A run in the background, as a Popen."""
    return subprocess.Popen([EXE] + list(args), env=exe_env(env), stdout=output, stderr=output)


def start_serve(testcase, env_extra):
    """Starts "vorel-theme serve" on a free port of 127.0.0.1 against the
    test's sandbox, stopped when the test ends; returns the process and the
    daemon's base URL. Its standard error stays a pipe for the test."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VOREL_THEME_", "APP_"))}
    env.update(testcase.sb.env())
    env.update({"APP_LISTEN_ADDR": "127.0.0.1", "APP_PORT_WEB": "0"})
    env.update(env_extra)
    proc = subprocess.Popen([EXE, "serve"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    testcase.addCleanup(router.procs.terminate, proc)
    line = router.procs.read_line(proc.stdout, timeout=15)
    if not line.startswith("listening on "):
        proc.wait(5)
        testcase.fail("serve did not start: %r %r" % (line, proc.stderr.read()))
    return proc, "http://" + line[len("listening on "):]


def http_get(url, cookie=None, timeout=10):
    """(status, body bytes) of a GET; HTTP errors are answers too."""
    req = urllib.request.Request(url, headers={"Cookie": cookie} if cookie else {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def http_post_json(url, obj, cookie=None, origin=None, timeout=300):
    """(status, parsed JSON answer, headers) of a JSON POST."""
    body = obj if isinstance(obj, bytes) else json.dumps(obj).encode("utf-8")
    headers = {"Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = cookie
    if origin:
        headers["Origin"] = origin
    req = urllib.request.Request(url, data=body, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, json.loads(r.read()), r.headers
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read()), e.headers


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def tree_files(root, exclude_top=()):
    """Relative paths of the non-directories below root."""
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if d not in exclude_top]
            filenames = [f for f in filenames if f not in exclude_top]
        for name in filenames:
            out.add(os.path.normpath(os.path.join(rel_dir, name)))
    return out


def dir_bytes(root):
    """The bytes of the regular files below root, as the catalogue counts them."""
    total = 0
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                total += os.path.getsize(path)
    return total


def make_package(path, manifest, files=None, top=None, fmt="zip"):
    """Writes a theme package to path: theme.json from manifest (a dict),
    www/index.html (a default unless files give one), www/static/ and the
    given files under www/, all inside the top-level directory top when given;
    fmt is "zip" or "tar.gz". Returns path."""
    files = dict(files or {})
    files.setdefault("index.html", "<!DOCTYPE html><title>%s</title>\n" % manifest.get("name"))
    entries = {"theme.json": json.dumps(manifest, ensure_ascii=False).encode("utf-8")}
    entries.update({"www/" + rel: data.encode("utf-8") if isinstance(data, str) else data
                    for rel, data in files.items()})
    prefix = top + "/" if top else ""
    if fmt == "zip":
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(prefix + "www/static/", b"")
            for rel, data in sorted(entries.items()):
                z.writestr(prefix + rel, data)
        return path
    with tarfile.open(path, "w:gz") as t:
        static = tarfile.TarInfo(prefix + "www/static")
        static.type, static.mode = tarfile.DIRTYPE, 0o755
        t.addfile(static)
        for rel, data in sorted(entries.items()):
            info = tarfile.TarInfo(prefix + rel)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return path


def sample_package(path, name, page):
    """A package of the sample theme name (under examples/themes) whose entry
    page is replaced by page, as a new version of it would be."""
    src = os.path.join(THEMES, name)
    files = {}
    for dirpath, _, names in os.walk(os.path.join(src, "www")):
        for entry in names:
            file = os.path.join(dirpath, entry)
            files[os.path.relpath(file, os.path.join(src, "www"))] = read(file)
    files["index.html"] = page
    return make_package(path, json.loads(read(os.path.join(src, "theme.json"))), files=files)


def write_theme(store, dirname, manifest, files=None):
    """Makes a stored theme: theme.json from manifest (a dict, or raw text),
    www/index.html, www/static/, and the given extra files under www/."""
    root = os.path.join(store, dirname)
    os.makedirs(os.path.join(root, "www", "static"), exist_ok=True)
    text = manifest if isinstance(manifest, str) else json.dumps(manifest, ensure_ascii=False)
    with open(os.path.join(root, "theme.json"), "w", encoding="utf-8") as f:
        f.write(text)
    files = dict(files or {})
    files.setdefault("index.html", "<!DOCTYPE html><title>%s</title>\n" % dirname)
    for rel, content in files.items():
        path = os.path.join(root, "www", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
    return root


class EntryStub:
    """A loopback HTTP server whose every GET answers a fixed status and a
    small page (which loads nothing), standing in for the router's entry page
    where no web server is needed."""

    def __init__(self, status=200):
        stub = self

        class H(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<html>entry</html>"
                self.send_response(stub.status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.status = status
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class DirCase(unittest.TestCase):
    """A test with a private temporary directory, a store and a web root in it
    (neither created), and an entry stub answering 200."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorel-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.store = os.path.join(self.tmp, "themes")
        self.webroot = os.path.join(self.tmp, "www")
        self.entry = EntryStub()
        self.addCleanup(self.entry.close)

    def env(self):
        return {
            "VOREL_THEME_ROOT": self.store,
            "VOREL_THEME_WEBROOT": self.webroot,
            "VOREL_THEME_PROBE_URL": self.entry.url,
        }

    def cli(self, *args, env=None, input=None, cwd=None):
        full = self.env()
        full.update(env or {})
        return run_exe(args, full, input=input, cwd=cwd)


class SandboxCase(unittest.TestCase):
    """A test with its own sandbox router on free ports, stopped and removed
    however the test ends. seed names the sample themes to install."""

    seed = ("aurora", "paper", "sakura")

    def setUp(self):
        self.sb = router.Sandbox(exe=EXE)
        self.addCleanup(self.sb.remove)
        self.sb.start()
        if self.seed:
            self.sb.seed_themes(self.seed)
        self.store = self.sb.layout.store
        self.webroot = self.sb.layout.webroot

    def cli(self, *args, env=None, input=None):
        full = self.sb.env()
        full.update(env or {})
        return run_exe(args, full, input=input)

    def live_page(self):
        """The entry page as nginx serves it now."""
        status, body = http_get(self.sb.url("/"))
        self.assertEqual(status, 200, body)
        return body

    def theme_page(self, name):
        return read(os.path.join(self.store, name, "www", "index.html"))

    def stock_page(self):
        return read(os.path.join(STOCK, "index.html"))

    def state(self, name):
        """A state file's content, or None when absent."""
        try:
            return read(os.path.join(self.store, name), "r")
        except FileNotFoundError:
            return None

    def assert_themed(self, name):
        """The theme is fully live: page served, files, state records."""
        self.assertEqual(self.live_page(), self.theme_page(name))
        theme_static = tree_files(os.path.join(self.store, name, "www", "static"))
        live_static = tree_files(os.path.join(self.webroot, "static"), exclude_top=("appmarket",))
        self.assertEqual(live_static, theme_static)
        self.assertEqual(os.path.basename(os.readlink(os.path.join(self.store, "active"))), name)
        self.assertEqual(self.state("enabled"), name + "\n")
        self.assertEqual(self.state("last"), name + "\n")
        self.assert_appmarket_kept()
        self.assert_no_leftovers()

    def assert_stock(self):
        self.assertEqual(self.live_page(), self.stock_page())
        self.assertEqual(tree_files(os.path.join(self.webroot, "static")),
                         tree_files(os.path.join(STOCK, "static")))
        self.assertFalse(os.path.lexists(os.path.join(self.store, "active")))
        self.assert_no_leftovers()

    def assert_appmarket_kept(self):
        status, body = http_get(self.sb.url("/static/appmarket/apps.json"))
        self.assertEqual((status, body),
                         (200, read(os.path.join(STOCK, "static", "appmarket", "apps.json"))))

    def assert_no_leftovers(self):
        """No scratch name of a change in the web root, and none but the lock,
        the overlay record and the two digests among the store's hidden names
        (the intent record, staging names)."""
        names = []
        for dirpath, dirnames, filenames in os.walk(self.webroot):
            names += [n for n in dirnames + filenames
                      if n.endswith((".rollback", ".failed", ".theme-prev",
                                     ".incoming"))]
        if os.path.isdir(self.store):
            names += [n for n in os.listdir(self.store)
                      if n.startswith(".")
                      and n not in (".lock", ".laid", ".web-digest", ".stock-digest")]
        self.assertEqual(names, [])
