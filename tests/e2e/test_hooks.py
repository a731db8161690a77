"""The router hooks shipped in the release archives, laid out as there (the
executable one directory above hooks/) and, as the application framework may
call them, each through a link from another directory, against a sandbox
router: boot re-applies the enabled theme after the firmware rebuilt its web
root, stop puts the stock UI back, keeps the choice and ends the daemon,
start runs the daemon, restart brings it back with its settings, uninstall
turns the add-on off and with --purge deletes the store."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from e2e_support import EXE, REPO, SandboxCase, http_get, router

HOOKS = os.path.join(REPO, "packaging", "hooks")


def daemon_pids(addon):
    """Processes running "<addon>/vorel-theme serve", as the hooks find them."""
    want = (os.path.join(addon, "vorel-theme") + "\0serve\0").encode()
    out = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if pid.isdigit() and f.read() == want:
                    out.append(int(pid))
        except OSError:
            pass
    return out


# Under qemu-user (the aarch64 run) the executable is a wrapper script that
# starts the emulator, so the daemon's command line is the emulator's and the
# hooks, which find the daemon by its command line, cannot see it. The hooks
# are shell scripts: the native run covers them.
EMULATED = open(EXE, "rb").read(2) == b"#!"


@unittest.skipIf(EMULATED, "the daemon's command line is the emulator's under qemu-user")
class HooksTest(SandboxCase):
    seed = ("aurora",)

    def setUp(self):
        super().setUp()
        tmp = tempfile.mkdtemp(prefix="vorel-e2e-app-")
        self.addCleanup(shutil.rmtree, tmp)
        # The add-on as unpacked from the archive (a copy of the executable,
        # as there), and a directory of links to its hooks.
        self.app = os.path.join(tmp, "vorel-theme")
        shutil.copytree(HOOKS, os.path.join(self.app, "hooks"))
        shutil.copy2(EXE, os.path.join(self.app, "vorel-theme"))
        self.links = os.path.join(tmp, "framework")
        os.mkdir(self.links)
        for hook in os.listdir(HOOKS):
            os.symlink(os.path.join(self.app, "hooks", hook), os.path.join(self.links, hook))
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VOREL_THEME_", "APP_"))}
        self.env.update(self.sb.env())
        self.addCleanup(self.end_daemons)

    def end_daemons(self):
        for pid in daemon_pids(self.app):
            router.procs.terminate_pid(pid, must_mention=self.app)

    def hook(self, name):
        """A hook as the framework calls it: through a link elsewhere."""
        return os.path.join(self.links, name)

    def run_hook(self, name, *args, code=0, env=None):
        done = subprocess.run([self.hook(name)] + list(args), env=env or self.env,
                              capture_output=True, timeout=300, cwd="/")
        self.assertEqual(done.returncode, code, done)
        return done.stdout.decode("utf-8")

    def start_daemon(self):
        """start.sh in the background, as the framework runs it; returns the
        daemon's process and base URL."""
        env = dict(self.env, APP_LISTEN_ADDR="127.0.0.1", APP_PORT_WEB=str(router.procs.free_port()),
                   VOREL_THEME_PREVIEW_PORT="0")
        daemon = router.procs.spawn([self.hook("start.sh")], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(router.procs.terminate, daemon)
        line = router.procs.read_line(daemon.stdout, timeout=15)
        self.assertTrue(line.startswith("listening on 127.0.0.1:"), line)
        return daemon, "http://" + line[len("listening on "):]

    def test_boot_and_stop(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.sb.rebuild_webroot()  # what the firmware does at boot
        self.assertEqual(self.run_hook("boot.sh"), "已重新施加主题: aurora\n")
        self.assert_themed("aurora")
        self.assertEqual(self.run_hook("boot.sh"), "")  # nothing to do the second time

        daemon, _ = self.start_daemon()
        self.assertRegex(self.run_hook("stop.sh"), r"^已还原为设备原始主题 \(入口 HTTP 200\)\n$")
        self.assert_stock()
        self.assertEqual(self.state("enabled"), "aurora\n")  # the next boot re-applies it
        self.assertIsNotNone(daemon.wait(5))  # stop ends the daemon too
        self.assertEqual(daemon_pids(self.app), [])

    def test_start_runs_the_daemon(self):
        daemon, url = self.start_daemon()
        self.assertEqual(daemon_pids(self.app), [daemon.pid])  # start.sh became the daemon
        status, body = http_get(url + "/api/local/themes")
        self.assertEqual(status, 200)
        self.assertIn(b'"name":"aurora"', body)

    def test_restart_keeps_the_settings(self):
        daemon, url = self.start_daemon()
        # The executable replaced by renaming a new one over it, as an
        # upgrade does; restart.sh runs without the daemon's settings.
        exe = os.path.join(self.app, "vorel-theme")
        shutil.copy2(EXE, exe + ".new")
        os.replace(exe + ".new", exe)
        bare = {k: v for k, v in self.env.items() if not k.startswith(("VOREL_THEME_", "APP_"))}
        out = self.run_hook("restart.sh", env=bare)
        self.assertIsNotNone(daemon.wait(5))
        pids = daemon_pids(self.app)
        self.assertEqual(len(pids), 1, pids)
        self.assertEqual(out, "守护进程已重启 (pid %d → %d)\n" % (daemon.pid, pids[0]))
        self.assertEqual(os.readlink("/proc/%d/exe" % pids[0]), exe)  # the new file
        deadline = time.monotonic() + 10
        while True:  # on the same address, with the same store
            try:
                status, body = http_get(url + "/api/local/health", timeout=2)
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.1)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["results"]["themes"], self.sb.layout.store)

        self.end_daemons()
        self.assertEqual(self.run_hook("restart.sh"), "守护进程未在运行，无需重启\n")
        self.assertEqual(daemon_pids(self.app), [])

    def test_uninstall(self):
        store = self.sb.layout.store
        cases = (
            # (arguments, store afterwards)
            ((), True),
            (("--purge",), False),
        )
        for args, store_stays in cases:
            with self.subTest(args=args):
                self.assertEqual(self.cli("use", "aurora").code, 0)
                daemon, _ = self.start_daemon()
                out = self.run_hook("uninstall.sh", *args)
                self.assertIn("已停止守护进程 (pid %d)\n" % daemon.pid, out)
                self.assertIn("已关闭插件，还原为设备原始主题", out)
                self.assertIsNotNone(daemon.wait(5))
                self.assert_stock()
                self.assertEqual(os.path.isdir(store), store_stays)
                if store_stays:
                    self.assertFalse(os.path.exists(os.path.join(store, "enabled")))
                    self.assertTrue(os.path.isfile(os.path.join(store, "aurora", "theme.json")))
                    self.assertTrue(os.path.isdir(os.path.join(store, "official")))

    def test_uninstall_refusals(self):
        store = self.sb.layout.store
        # A store holding something that is not vorel-theme's stays whole.
        os.mkdir(os.path.join(store, "photos"))
        out = subprocess.run([self.hook("uninstall.sh"), "--purge"], env=self.env,
                             capture_output=True, timeout=300)
        self.assertEqual(out.returncode, 1, out)
        self.assertIn("photos", out.stderr.decode("utf-8"))
        self.assertTrue(os.path.isfile(os.path.join(store, "aurora", "theme.json")))
        # A stock UI that cannot come back: nothing is deleted.
        shutil.rmtree(os.path.join(store, "photos"))
        self.assertEqual(self.cli("use", "aurora").code, 0)
        shutil.rmtree(os.path.join(store, "official"))
        out = subprocess.run([self.hook("uninstall.sh"), "--purge"], env=self.env,
                             capture_output=True, timeout=300)
        self.assertEqual(out.returncode, 1, out)
        self.assertTrue(os.path.isfile(os.path.join(store, "aurora", "theme.json")))
        self.assert_themed("aurora")
        # A wrong argument.
        out = subprocess.run([self.hook("uninstall.sh"), "--all"], env=self.env,
                             capture_output=True, timeout=300)
        self.assertEqual(out.returncode, 2, out)


if __name__ == "__main__":
    unittest.main()
