"""The router hooks shipped in the release archives, laid out as there (the
executable one directory above hooks/) and, as the application framework may
call them, each through a link from another directory, against a sandbox
router: boot re-applies the enabled theme after the firmware rebuilt its web
root, stop puts the stock UI back, keeps the choice and ends the daemon,
start runs the daemon, launch starts it in the background, restart brings it
back with the settings of settings.env, uninstall turns the add-on off and
with --purge deletes the store when it holds nothing but vorel-theme's own
entries. A look-alike process of another user is never taken for the daemon,
and a settings file that others may write is refused."""

import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest

from e2e_support import EXE, REPO, SandboxCase, http_get, read, router

HOOKS = os.path.join(REPO, "packaging", "hooks")
SETTINGS_EXAMPLE = os.path.join(REPO, "packaging", "settings.env.example")
NOBODY = 65534


def daemon_pids(addon):
    """root's processes running "<addon>/vorel-theme serve", as the hooks
    find them."""
    want = (os.path.join(addon, "vorel-theme") + "\0serve\0").encode()
    out = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if pid.isdigit() and f.read() == want and os.stat("/proc/" + pid).st_uid == 0:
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
        shutil.copy2(SETTINGS_EXAMPLE, os.path.join(self.app, "settings.env.example"))
        self.settings = os.path.join(self.app, "settings.env")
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

    def bare_env(self):
        """root's shell over SSH: none of the add-on's settings."""
        return {k: v for k, v in self.env.items() if not k.startswith(("VOREL_THEME_", "APP_"))}

    def write_settings(self, port, text=None, mode=0o644):
        """settings.env pointing the add-on at the sandbox, the switcher on
        127.0.0.1:port; written as an owner would (a comment, a blank line,
        quotes, a line ending of Windows)."""
        if text is None:
            lines = ["# the sandbox router", ""]
            for i, (k, v) in enumerate(sorted(self.sb.env().items())):
                lines.append(("%s=\"%s\"", "%s='%s'", "  %s=%s\r")[i % 3] % (k, v))
            lines += ["APP_LISTEN_ADDR=127.0.0.1", "APP_PORT_WEB=%d" % port,
                      "VOREL_THEME_PREVIEW_PORT=0"]
            text = "\n".join(lines) + "\n"
        with open(self.settings, "w") as f:
            f.write(text)
        os.chmod(self.settings, mode)

    def wait_health(self, url):
        deadline = time.monotonic() + 10
        while True:
            try:
                status, body = http_get(url + "/api/local/health", timeout=2)
                self.assertEqual(status, 200)
                return json.loads(body)["results"]
            except OSError:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.1)

    def lookalike(self, env):
        """A process of user nobody whose command line is exactly the
        daemon's ("<add-on>/vorel-theme serve"): cat, renamed, waiting on a
        fifo named serve."""
        here = tempfile.mkdtemp(prefix="vorel-e2e-nobody-")
        self.addCleanup(shutil.rmtree, here)
        os.chmod(here, 0o755)
        os.mkfifo(os.path.join(here, "serve"))
        proc = router.procs.spawn(
            ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
             "bash", "-c", 'exec -a "$0" cat serve', os.path.join(self.app, "vorel-theme")],
            env=env, cwd=here)
        self.addCleanup(router.procs.terminate, proc)
        want = (os.path.join(self.app, "vorel-theme") + "\0serve\0").encode()
        deadline = time.monotonic() + 5
        while read("/proc/%d/cmdline" % proc.pid) != want:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        return proc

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

    def upgrade(self, how):
        """A new archive (as scripts/release.sh packs it: the executable,
        hooks/ and settings.env.example) unpacked and laid over the add-on
        as the owner's guide says."""
        tmp = tempfile.mkdtemp(prefix="vorel-e2e-upgrade-")
        self.addCleanup(shutil.rmtree, tmp)
        top = "vorel-theme-9.9.9-linux-x86_64"
        archive = os.path.join(tmp, top + ".tar.gz")
        with tarfile.open(archive, "w:gz") as t:
            t.add(EXE, top + "/vorel-theme")
            t.add(HOOKS, top + "/hooks")
            t.add(SETTINGS_EXAMPLE, top + "/settings.env.example")
        cmd = {
            # INSTALL's upgrade: the executable renamed over, cp hooks/*.
            "cp hooks": 'cd "$1/%s" && cp vorel-theme "$2/vorel-theme.new" && '
                        'mv -f "$2/vorel-theme.new" "$2/vorel-theme" && cp hooks/* "$2/hooks/"',
            # The archive unpacked over the add-on.
            "unpack": 'tar -xzf "$1/%s.tar.gz" --strip-components=1 -C "$2"',
        }[how] % top
        subprocess.run(["tar", "-xzf", archive, "-C", tmp], check=True)
        subprocess.run(["sh", "-c", cmd, "upgrade", tmp, self.app], check=True)

    def test_upgrade_keeps_the_settings(self):
        for how in ("cp hooks", "unpack"):
            with self.subTest(how):
                port = router.procs.free_port()
                self.write_settings(port)
                before = read(self.settings)
                # The daemon started with settings.env alone.
                self.assertRegex(self.run_hook("launch.sh", env=self.bare_env()),
                                 r"^守护进程已启动 \(pid \d+\)\n$")
                [old] = daemon_pids(self.app)
                url = "http://127.0.0.1:%d" % port
                self.assertEqual(self.wait_health(url)["themes"], self.store)

                self.upgrade(how)
                self.assertEqual(read(self.settings), before)
                out = self.run_hook("restart.sh", env=self.bare_env())
                pids = daemon_pids(self.app)
                self.assertEqual(len(pids), 1, pids)
                self.assertEqual(out, "守护进程已重启 (pid %d → %d)\n" % (old, pids[0]))
                self.assertEqual(os.readlink("/proc/%d/exe" % pids[0]),
                                 os.path.join(self.app, "vorel-theme"))  # the new file
                # On the same address, with the same store.
                self.assertEqual(self.wait_health(url)["themes"], self.store)
                self.end_daemons()
                self.assertEqual(self.run_hook("restart.sh"), "守护进程未在运行，无需重启\n")

    def test_a_lookalike_of_another_user_is_never_the_daemon(self):
        port = router.procs.free_port()
        self.write_settings(port)
        evil = dict(self.bare_env(), VOREL_THEME_WEBSERVER="/tmp/nobody-s-own-script",
                    VOREL_THEME_ROOT="/tmp/nobody-s-store", APP_PORT_WEB="1")
        fake = self.lookalike(evil)
        self.assertEqual(self.run_hook("restart.sh", env=self.bare_env()),
                         "守护进程未在运行，无需重启\n")
        self.assertRegex(self.run_hook("launch.sh", env=self.bare_env()),
                         r"^守护进程已启动 \(pid \d+\)\n$")
        [real] = daemon_pids(self.app)
        self.assertNotEqual(real, fake.pid)
        out = self.run_hook("restart.sh", env=self.bare_env())
        [new] = daemon_pids(self.app)
        self.assertEqual(out, "守护进程已重启 (pid %d → %d)\n" % (real, new))
        self.assertIsNone(fake.poll())  # neither ended nor asked
        with open("/proc/%d/environ" % new, "rb") as f:
            environ = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        self.assertEqual(environ[b"VOREL_THEME_WEBSERVER"], self.sb.env()["VOREL_THEME_WEBSERVER"].encode())
        self.assertEqual(self.wait_health("http://127.0.0.1:%d" % port)["themes"], self.store)

    def test_a_settings_file_others_may_write_is_refused(self):
        marker = os.path.join(self.app, "ran")
        f = self.settings
        cases = (
            # (settings.env, its mode, its owner, stderr)
            ("APP_PORT_WEB=5022\n", 0o664, 0,
             "设置文件 %s 可被 root 以外的用户修改（权限 664），请执行 chmod go-w，未执行任何操作\n" % f),
            ("APP_PORT_WEB=5022\n", 0o646, 0,
             "设置文件 %s 可被 root 以外的用户修改（权限 646），请执行 chmod go-w，未执行任何操作\n" % f),
            ("APP_PORT_WEB=5022\n", 0o644, NOBODY,
             "设置文件 %s 不属于 root（属主 uid 65534），未执行任何操作\n" % f),
            ("# ok\nPATH=/tmp\n", 0o644, 0,
             "设置文件 %s 第 2 行不是已知的设置: PATH，未执行任何操作\n" % f),
            ("$(touch %s)\n" % marker, 0o644, 0,
             "设置文件 %s 第 1 行不是 名称=值: $(touch %s)，未执行任何操作\n" % (f, marker)),
            ("export VOREL_THEME_ROOT=/tmp\n", 0o600, 0,
             "设置文件 %s 第 1 行不是 名称=值: export VOREL_THEME_ROOT=/tmp，未执行任何操作\n" % f),
        )
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.sb.rebuild_webroot()
        for text, mode, owner, err in cases:
            with self.subTest(text=text, mode=oct(mode), owner=owner):
                self.write_settings(0, text, mode)
                os.chown(self.settings, owner, owner)
                for hook in ("boot.sh", "restart.sh", "uninstall.sh"):
                    done = subprocess.run([self.hook(hook)], env=self.env, capture_output=True,
                                          timeout=60)
                    self.assertEqual((done.returncode, done.stderr.decode("utf-8"), done.stdout),
                                     (1, err, b""), hook)
                self.assertFalse(os.path.exists(marker))
                self.assertEqual(self.live_page(), self.stock_page())  # boot did nothing
                self.assertEqual(self.state("enabled"), "aurora\n")  # nor uninstall

    def test_by_hand_lines_of_the_guide(self):
        """Where the framework runs no hook, INSTALL's lines do its part:
        at boot (an rc.local line, a cron @reboot) and at stop."""
        port = router.procs.free_port()
        self.write_settings(port)
        self.assertEqual(self.cli("use", "aurora").code, 0)
        self.sb.rebuild_webroot()
        hooks = os.path.join(self.app, "hooks")
        boot = "%s/boot.sh; %s/launch.sh" % (hooks, hooks)
        done = subprocess.run(["sh", "-c", boot], env=self.bare_env(), capture_output=True,
                              timeout=60, cwd="/")
        self.assertEqual(done.returncode, 0, done)
        self.assertRegex(done.stdout.decode("utf-8"),
                         r"^已重新施加主题: aurora\n守护进程已启动 \(pid \d+\)\n$")
        self.assert_themed("aurora")
        self.assertEqual(self.wait_health("http://127.0.0.1:%d" % port)["themes"], self.store)
        done = subprocess.run(["sh", "-c", "%s/stop.sh" % hooks], env=self.bare_env(),
                              capture_output=True, timeout=60, cwd="/")
        self.assertEqual(done.returncode, 0, done)
        self.assert_stock()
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

    def test_purge_deletes_only_ours(self):
        store = self.store
        outside = tempfile.mkdtemp(prefix="vorel-e2e-outside-")
        self.addCleanup(shutil.rmtree, outside)
        with open(os.path.join(outside, "keep"), "w") as f:
            f.write("not the store's\n")

        def put(rel, link=None, text="x"):
            path = os.path.join(store, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if link:
                os.symlink(link, path)
            elif rel.endswith("/"):
                os.makedirs(path, exist_ok=True)
            else:
                with open(path, "w") as f:
                    f.write(text)

        # A store with something vorel-theme does not make (a mistyped
        # VOREL_THEME_ROOT) is left alone: nothing done, what it found named.
        cases = (
            # (what is there, how the refusal names it)
            (lambda: put(".ssh/authorized_keys", text="ssh-ed25519 AAAA owner\n"), ".ssh"),
            (lambda: put(".git/HEAD"), ".git"),
            (lambda: put("notes.txt"), "notes.txt"),
            (lambda: put("photos/"), "photos"),
            (lambda: put("docs", link=outside), "docs(链接)"),
            (lambda: put("aurora/extra", link=outside), "aurora/extra(链接)"),
            (lambda: put("enabled.bak"), "enabled.bak"),
            (lambda: put(".lock.tmp-1"), ".lock.tmp-1"),
        )
        self.assertEqual(self.cli("use", "aurora").code, 0)
        daemon, _ = self.start_daemon()
        for make, named in cases:
            with self.subTest(named):
                make()
                before = tree_of(store)
                done = subprocess.run([self.hook("uninstall.sh"), "--purge"], env=self.env,
                                      capture_output=True, timeout=300)
                self.assertEqual((done.returncode, done.stdout), (1, b""), done)
                self.assertEqual(done.stderr.decode("utf-8"),
                                 "主题目录 %s 中有不属于 vorel-theme 的内容: %s；未删除\n"
                                 % (store, named))
                self.assertEqual(tree_of(store), before)
                self.assertIsNone(daemon.poll())  # not even the daemon ended
                self.assertEqual(self.live_page(), self.theme_page("aurora"))
                path = os.path.join(store, named.replace("(链接)", ""))
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        self.assertEqual(os.listdir(outside), ["keep"])

        # Only our names, at every level, links under www included: deleted
        # whole, and never through a link.
        for rel in (".enabled.tmp-a1", ".upload-b2", ".install-c3/www/index.html",
                    ".removed-d4/theme.json", ".trial-web/json/menu.json",
                    ".official-e5/index.html", ".replaced-f6/theme/theme.json"):
            put(rel)
        put("aurora/www/static/outside", link=outside)
        put(".trial-web/static", link=outside)
        out = self.run_hook("uninstall.sh", "--purge")
        self.assertIn("已删除主题目录: %s\n" % store, out)
        self.assertFalse(os.path.lexists(store))
        self.assertEqual(self.live_page(), self.stock_page())
        self.assertEqual(os.listdir(outside), ["keep"])

    def test_uninstall_refusals(self):
        store = self.store
        # A stock UI that cannot come back: nothing is deleted.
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


def tree_of(top):
    """Every path under top: a link's target, a file's bytes, or "dir"."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                out[path] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                out[path] = "dir"
            else:
                with open(path, "rb") as f:
                    out[path] = f.read()
    return out

if __name__ == "__main__":
    unittest.main()
