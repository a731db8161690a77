"""The sandbox router itself: it goes away cleanly, also when its controller
is killed, and the sample packages have the layouts a package may have; the
sample skins (the release archive's samples) are whole skins."""

import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.request
import zipfile

from e2e_support import EXE, REPO, http_get, router

SANDBOX_PY = os.path.join(REPO, "tools", "sandbox", "sandbox.py")
PACK_PY = os.path.join(REPO, "tools", "sandbox", "pack_themes.py")


def refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except OSError:
        return True


def wait_gone(pids, timeout=10):
    deadline = time.monotonic() + timeout
    while any(router.procs.running(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not any(router.procs.running(p) for p in pids)


class LifecycleTest(unittest.TestCase):
    def test_stop_ends_everything_and_remove_deletes_the_directory(self):
        sb = router.Sandbox(exe=EXE)
        self.addCleanup(sb.remove)
        sb.start()
        pids = [sb._nginx.pid, sb._firmware.pid]
        self.assertEqual(http_get(sb.url("/"))[0], 200)
        sb.remove()
        self.assertTrue(wait_gone(pids))
        self.assertTrue(refuses(sb.port))
        self.assertTrue(refuses(sb.firmware_port))
        self.assertFalse(os.path.exists(sb.layout.root))

    def test_two_sandboxes_side_by_side(self):
        with router.Sandbox(exe=EXE) as a, router.Sandbox(exe=EXE) as b:
            self.assertNotEqual(a.port, b.port)
            self.assertEqual(http_get(a.url("/"))[0], 200)
            self.assertEqual(http_get(b.url("/"))[0], 200)

    def test_killed_controller_takes_its_processes_along(self):
        root = tempfile.mkdtemp(prefix="vorel-e2e-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        ctl = subprocess.Popen([sys.executable, SANDBOX_PY, "run", "--dir", root, "--exe", EXE],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: ctl.poll() is None and ctl.kill())
        lines = []
        for line in ctl.stdout:
            lines.append(line.decode())
            if line.strip() == b"ready":
                break
        self.assertEqual(lines[-1:], ["ready\n"], lines)
        with open(router.nginx_conf.Layout(root).state_file) as f:
            state = json.load(f)
        ctl.send_signal(signal.SIGKILL)
        ctl.wait()
        ctl.stdout.close()
        self.assertTrue(wait_gone([state["nginx_pid"], state["firmware_pid"]]))
        self.assertTrue(refuses(state["port"]))

    def test_stop_by_directory(self):
        sb = router.Sandbox(exe=EXE)
        self.addCleanup(sb.remove)
        sb.start()
        pids = [sb._nginx.pid, sb._firmware.pid]
        done = subprocess.run([sys.executable, SANDBOX_PY, "stop", sb.layout.root])
        self.assertEqual(done.returncode, 0)
        self.assertTrue(wait_gone(pids))
        self.assertFalse(os.path.exists(sb.layout.state_file))

    def test_interrupted_controller_cleans_up(self):
        ctl = subprocess.Popen([sys.executable, SANDBOX_PY, "run", "--exe", EXE, "--seed"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: ctl.poll() is None and ctl.kill())
        info = {}
        for line in ctl.stdout:
            key, _, value = line.decode().strip().partition(" ")
            info[key] = value.strip()
            if key == "ready":
                break
        self.assertIn("router", info)
        self.assertTrue(os.path.isdir(os.path.join(info["dir"], "themes", "aurora")))
        ctl.send_signal(signal.SIGINT)
        self.assertEqual(ctl.wait(30), 0)
        ctl.stdout.close()
        self.assertFalse(os.path.exists(info["dir"]))


class OutageTest(unittest.TestCase):
    """What the browser tests use to make the router fail."""

    def setUp(self):
        self.sb = router.Sandbox(exe=EXE)
        self.addCleanup(self.sb.remove)
        self.sb.start()

    def login(self):
        body = json.dumps({"username": "admin",
                           "passwd": hashlib.md5(b"admin").hexdigest()}).encode()
        with urllib.request.urlopen(urllib.request.Request(
                self.sb.url("/Action/login"), data=body,
                headers={"Content-Type": "application/json"}), timeout=10) as r:
            return r.headers["Set-Cookie"].split(";", 1)[0]

    def call_code(self, cookie):
        body = json.dumps({"func_name": "vorel_theme", "action": "show"}).encode()
        req = urllib.request.Request(self.sb.url("/Action/call"), data=body, headers={
            "Content-Type": "application/json", "Cookie": cookie})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read()).get("code", 0)

    def test_restarted_firmware_forgets_sessions_and_serves_again(self):
        old = self.login()
        self.assertNotEqual(self.call_code(old), 1008)
        self.sb.restart_firmware()
        self.assertEqual(self.call_code(old), 1008)
        self.assertNotEqual(self.call_code(self.login()), 1008)
        with open(self.sb.layout.state_file) as f:
            self.assertEqual(json.load(f)["firmware_pid"], self.sb._firmware.pid)

    def test_stopped_web_server_refuses_and_the_rest_still_stops(self):
        nginx_pid, firmware_pid = self.sb._nginx.pid, self.sb._firmware.pid
        self.sb.stop_web_server()
        self.assertTrue(wait_gone([nginx_pid]))
        self.assertTrue(refuses(self.sb.port))
        self.assertTrue(router.procs.running(firmware_pid))
        self.sb.remove()
        self.assertTrue(wait_gone([firmware_pid]))


class ReloadTest(unittest.TestCase):
    """reload_nginx returns only once every request meets the configuration
    just written, and says what it saw when nginx never takes it up."""

    def setUp(self):
        self.sb = router.Sandbox(exe=EXE)
        self.addCleanup(self.sb.remove)

    def test_a_reload_right_after_start_is_served(self):
        # nginx listens before it has a worker or handles signals; a reload
        # sent then must still be the one every later request meets.
        for _ in range(10):
            self.sb.start()
            self.sb.write_nginx_conf(entry_status=500)
            self.sb.reload_nginx()
            self.assertEqual(http_get(self.sb.url("/"))[0], 500)
            self.sb.write_nginx_conf()
            self.sb.reload_nginx()
            self.assertEqual(http_get(self.sb.url("/"))[0], 200)
            self.sb.stop()

    def test_a_reload_nginx_never_acts_on_fails_with_what_it_saw(self):
        self.sb.start()
        worker = sorted(router.procs.children(self.sb._nginx.pid))
        self.sb.write_nginx_conf(entry_status=500)
        os.kill(self.sb._nginx.pid, signal.SIGSTOP)  # the reload signal stays pending
        self.addCleanup(os.kill, self.sb._nginx.pid, signal.SIGCONT)
        with self.assertRaises(router.SandboxError) as caught:
            self.sb.reload_nginx(timeout=1)
        self.assertEqual(str(caught.exception), (
            "nginx did not take up configuration 2 within 1 s: /__sandbox/generation "
            "answered '%d 1'; workers %s; reloads handled 0 of 1 sent") % (worker[0], worker))


class PackagesTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="vorel-e2e-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.out])
        done = subprocess.run([sys.executable, PACK_PY, self.out], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.skins = tempfile.mkdtemp(prefix="vorel-e2e-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.skins])
        done = subprocess.run([sys.executable, PACK_PY, "--skins", self.skins], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_formats_and_layouts(self):
        with open(os.path.join(self.out, "aurora.vtheme"), "rb") as f:
            self.assertEqual(f.read(2), b"PK")
        with open(os.path.join(self.out, "paper.vtheme"), "rb") as f:
            self.assertEqual(f.read(2), b"\x1f\x8b")
        with zipfile.ZipFile(os.path.join(self.out, "aurora.vtheme")) as z:
            names = z.namelist()
        self.assertIn("theme.json", names)
        self.assertIn("www/index.html", names)
        self.assertIn("www/json/menu.json", names)
        with tarfile.open(os.path.join(self.out, "paper.vtheme")) as t:
            members = t.getmembers()
        self.assertTrue(all(m.isdir() or m.isfile() for m in members))
        self.assertIn("paper/theme.json", [m.name for m in members])
        self.assertEqual({m.name.split("/")[0] for m in members}, {"paper"})

    def test_packing_is_reproducible(self):
        for flags, first in (([], self.out), (["--skins"], self.skins)):
            again = tempfile.mkdtemp(prefix="vorel-e2e-")
            self.addCleanup(subprocess.run, ["rm", "-rf", again])
            subprocess.run([sys.executable, PACK_PY] + flags + [again], check=True,
                           capture_output=True)
            self.assertEqual(sorted(os.listdir(again)), sorted(os.listdir(first)))
            for name in sorted(os.listdir(first)):
                with open(os.path.join(first, name), "rb") as a, \
                        open(os.path.join(again, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)

    def test_samples_are_skins(self):
        """Every package of --skins is a skin as install takes it: base
        stock, no entry page, each inject item a .css or .js it ships, a
        Chinese label and description, a version and a thumbnail; the three
        package layouts among them."""
        skins = sorted(n for n in os.listdir(os.path.join(REPO, "examples", "skins")))
        self.assertEqual(sorted(os.listdir(self.skins)), [n + ".vtheme" for n in skins])
        self.assertGreaterEqual(len(skins), 3)
        layouts = set()
        for name in skins:
            with self.subTest(name):
                files, layout = package_files(os.path.join(self.skins, name + ".vtheme"), name)
                layouts.add(layout)
                manifest = json.loads(files["theme.json"])
                self.assertEqual(manifest["name"], name)
                self.assertEqual(manifest["base"], "stock")
                self.assertTrue(manifest["version"])
                for key in ("label", "description"):
                    self.assertRegex(manifest[key], "[\u4e00-\u9fff]", key)
                self.assertNotIn("www/index.html", files)
                self.assertTrue(files["preview.png"].startswith(b"\x89PNG\r\n\x1a\n"))
                self.assertTrue(manifest["inject"])
                for item in manifest["inject"]:
                    self.assertRegex(item, r"^static/[^/].*\.(css|js)$")
                    self.assertNotIn("..", item.split("/"))
                    self.assertIn("www/" + item, files)
                self.assertTrue(all(f.startswith("www/static/") for f in files
                                    if f.startswith("www/")), sorted(files))
        self.assertEqual(layouts, {"zip", "zip in a directory", "tar.gz in a directory"})


def package_files(path, name):
    """{path below the package root: bytes} of a package's files, and its
    layout."""
    with open(path, "rb") as f:
        zipped = f.read(2) == b"PK"
    if zipped:
        with zipfile.ZipFile(path) as z:
            entries = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        kind = "zip"
    else:
        with tarfile.open(path) as t:
            entries = {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
        kind = "tar.gz"
    prefix = name + "/"
    if all(e.startswith(prefix) for e in entries):
        return {e[len(prefix):]: data for e, data in entries.items()}, kind + " in a directory"
    return entries, kind


if __name__ == "__main__":
    unittest.main()
