"""The router hooks shipped in the release archives, laid out as there (the
executable one directory above hooks/), against a sandbox router: boot
re-applies the enabled theme after the firmware rebuilt its web root, stop
puts the stock UI back and keeps the choice, start runs the daemon."""

import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import EXE, REPO, SandboxCase, http_get, router

HOOKS = os.path.join(REPO, "packaging", "hooks")


class HooksTest(SandboxCase):
    seed = ("aurora",)

    def setUp(self):
        super().setUp()
        self.app = tempfile.mkdtemp(prefix="vorel-e2e-app-")
        self.addCleanup(shutil.rmtree, self.app)
        shutil.copytree(HOOKS, os.path.join(self.app, "hooks"))
        os.symlink(EXE, os.path.join(self.app, "vorel-theme"))
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VOREL_THEME_", "APP_"))}
        self.env.update(self.sb.env())

    def hook(self, name):
        return os.path.join(self.app, "hooks", name)

    def run_hook(self, name):
        done = subprocess.run([self.hook(name)], env=self.env, capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done)
        return done.stdout.decode("utf-8")

    def test_boot_and_stop(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.sb.rebuild_webroot()  # what the firmware does at boot
        self.assertEqual(self.run_hook("boot.sh"), "已重新施加主题: aurora\n")
        self.assert_themed("aurora")
        self.assertEqual(self.run_hook("boot.sh"), "")  # nothing to do the second time

        self.assertRegex(self.run_hook("stop.sh"), r"^已还原为设备原始主题 \(入口 HTTP 200\)\n$")
        self.assert_stock()
        self.assertEqual(self.state("enabled"), "aurora\n")  # the next boot re-applies it

    def test_start_runs_the_daemon(self):
        self.env.update({"APP_LISTEN_ADDR": "127.0.0.1", "APP_PORT_WEB": "0"})
        daemon = router.procs.spawn([self.hook("start.sh")], env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(router.procs.terminate, daemon)
        line = router.procs.read_line(daemon.stdout, timeout=15)
        self.assertTrue(line.startswith("listening on 127.0.0.1:"), line)
        status, body = http_get("http://" + line[len("listening on "):] + "/api/local/themes")
        self.assertEqual(status, 200)
        self.assertIn(b'"name":"aurora"', body)


if __name__ == "__main__":
    unittest.main()
