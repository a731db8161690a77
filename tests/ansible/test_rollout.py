"""The fleet playbooks under examples/ansible (rollout.yml, rollback.yml,
remove.yml, thin plays over the role roles/vorel_theme), run with
ansible-playbook against three sandbox routers (two for the tests of what
each router does): each a real nginx with its own store and web root, an
add-on directory with an older executable, the hooks and settings.env, and
its switcher daemon running from there, reached with a local connection and
per-host settings; or routers that have nothing yet. The release comes as
archives with SHA256SUMS, as scripts/release.sh writes them, for two
architectures."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from e2e_support import EXE, http_get, router, sample_package  # noqa: E402

PLAYBOOKS = os.path.join(REPO, "examples", "ansible")
HOOKS = os.path.join(REPO, "packaging", "hooks")
SETTINGS_EXAMPLE = os.path.join(REPO, "packaging", "settings.env.example")
HOSTS = ("r1", "r2", "r3")
VERSION = "0.9.1"


def recap(output):
    """host -> {"ok": n, "changed": n, "failed": n, ...} from the PLAY RECAP."""
    out = {}
    for line in output.split("PLAY RECAP", 1)[-1].splitlines():
        m = re.match(r"(\S+)\s+:\s+(.*)$", line.strip())
        if m:
            out[m.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
    return out


def daemon_pids(addon):
    """Processes running "<addon>/vorel-theme serve", as the hooks find them."""
    want = (os.path.join(addon, "vorel-theme") + "\0serve\0").encode()
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read() == want:
                    out.append(int(pid))
        except OSError:
            pass
    return out


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def make_release(dist, exe=EXE):
    """dist/ as scripts/release.sh writes it: the x86_64 archive holds exe
    (the executable under test) and the hooks; the aarch64 one an executable
    that only fails, so that shipping the wrong one shows."""
    os.makedirs(dist)
    wrong = os.path.join(dist, "wrong-arch")
    with open(wrong, "w") as f:
        f.write("#!/bin/sh\necho 'not this architecture' >&2\nexit 99\n")
    lines = []
    for arch, shipped in (("x86_64", exe), ("aarch64", wrong)):
        name = "vorel-theme-%s-linux-%s" % (VERSION, arch)
        path = os.path.join(dist, name + ".tar.gz")
        with tarfile.open(path, "w:gz") as t:
            t.add(shipped, name + "/vorel-theme")
            for hook in sorted(os.listdir(HOOKS)):
                t.add(os.path.join(HOOKS, hook), name + "/hooks/" + hook)
            t.add(SETTINGS_EXAMPLE, name + "/settings.env.example")
        with open(path, "rb") as f:
            lines.append("%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(), name + ".tar.gz"))
    os.remove(wrong)
    with open(os.path.join(dist, "SHA256SUMS"), "w") as f:
        f.writelines(lines)


class FleetCase(unittest.TestCase):
    # Whether each router has the add-on, and runs its switcher daemon from
    # there.
    addons = True
    daemons = True
    # Three routers make the rollout's three batches (one, a fifth, the
    # rest); a test of what each router does takes two.
    hosts = HOSTS

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorel-ansible-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.dist = os.path.join(self.tmp, "dist")
        make_release(self.dist, self.release_executable())
        self.routers, self.switchers = {}, {}
        for host in self.hosts:
            sb = router.Sandbox(root=os.path.join(self.tmp, host), exe=EXE)
            self.addCleanup(sb.remove)
            sb.start()
            self.routers[host] = sb
            self.switchers[host] = "http://127.0.0.1:%d" % router.procs.free_port()
            self.addCleanup(self.stop_daemons, host)
            if self.addons:
                self.install_old_addon(host)
        self.inventory = os.path.join(self.tmp, "inventory.json")
        self.write_inventory()

    def release_executable(self):
        return EXE

    def write_inventory(self, **host_settings):
        """The inventory, with settings for some hosts (host -> dict)."""
        hosts = {h: dict(self.host_vars(h), **host_settings.get(h, {})) for h in self.hosts}
        with open(self.inventory, "w") as f:
            json.dump({"routers": {"hosts": hosts}}, f)

    def addon(self, host):
        return os.path.join(self.routers[host].layout.root, "addon")

    def old_executable(self):
        """The executable of the older release: another one (one byte
        longer)."""
        with open(EXE, "rb") as f:
            return f.read() + b"\0"

    def settings(self, host):
        """The router's settings.env: its sandbox and its switcher's port."""
        env = dict(self.routers[host].env(), APP_LISTEN_ADDR="127.0.0.1",
                   APP_PORT_WEB=self.switchers[host].rsplit(":", 1)[1],
                   VOREL_THEME_PREVIEW_PORT="0")
        return env

    def install_old_addon(self, host):
        """The add-on as an older release left it: another executable, the
        hooks, the owner's settings.env, and its daemon started by start.sh."""
        addon = self.addon(host)
        shutil.copytree(HOOKS, os.path.join(addon, "hooks"))
        with open(os.path.join(addon, "vorel-theme"), "wb") as f:
            f.write(self.old_executable())
        os.chmod(os.path.join(addon, "vorel-theme"), 0o755)
        with open(os.path.join(addon, "settings.env"), "w") as f:
            f.writelines("%s=%s\n" % kv for kv in sorted(self.settings(host).items()))
        if not self.daemons:
            return
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VOREL_THEME_", "APP_"))}
        daemon = router.procs.spawn([os.path.join(addon, "hooks", "start.sh")], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(router.procs.terminate, daemon)
        self.wait_health(host)

    def stop_daemons(self, host):
        """Any daemon that the hooks started from the router's add-on."""
        for pid in daemon_pids(self.addon(host)):
            router.procs.terminate_pid(pid, must_mention=self.addon(host))

    def wait_health(self, host, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            try:
                status, body = http_get(self.switchers[host] + "/api/local/health", timeout=2)
                if status == 200:
                    return json.loads(body)["results"]
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.fail("the switcher of %s does not answer" % host)
            time.sleep(0.1)

    def host_vars(self, host):
        return {
            "ansible_connection": "local",
            "ansible_python_interpreter": sys.executable,
            "vorel_theme_dir": self.addon(host),
            "vorel_theme_switcher_url": self.switchers[host],
            "vorel_theme_settings": self.settings(host),
        }

    def closed(self):
        """A switcher URL where nothing answers."""
        return "http://127.0.0.1:%d" % router.procs.free_port()

    def package(self, page):
        """aurora with its entry page replaced by page."""
        path = os.path.join(self.tmp, "aurora-%s.vtheme" % hashlib.sha1(page).hexdigest()[:8])
        return sample_package(path, "aurora", page)

    def play(self, playbook, *args, **extra):
        home = os.path.join(self.tmp, "ansible-home")
        env = dict(os.environ)
        env.update({
            "ANSIBLE_CONFIG": os.path.join(self.tmp, "no-ansible.cfg"),
            "ANSIBLE_HOME": home,
            "ANSIBLE_LOCAL_TEMP": os.path.join(home, "tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(home, "remote-tmp"),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_PIPELINING": "1",
            # The local connection passes this environment on: should the
            # playbook lose a router's own settings, vorel-theme works here,
            # on nothing, and never on this machine's defaults.
            "VOREL_THEME_ROOT": os.path.join(self.tmp, "lost", "themes"),
            "VOREL_THEME_WEBROOT": os.path.join(self.tmp, "lost", "www"),
            "VOREL_THEME_WEBSERVER": "/nonexistent/vorel-ansible/nginx",
        })
        extra.setdefault("vorel_theme_release", self.dist)
        extra.setdefault("vorel_theme_cache", os.path.join(self.tmp, "cache"))
        argv = ["ansible-playbook", "-i", self.inventory, os.path.join(PLAYBOOKS, playbook)]
        for k, v in extra.items():
            argv += ["-e", "%s=%s" % (k, v)]
        done = subprocess.run(argv + list(args), env=env, capture_output=True, text=True,
                              timeout=600)
        return done.returncode, recap(done.stdout), done.stdout + done.stderr

    def rollout(self, package, *args):
        return self.play("rollout.yml", *args, vorel_theme_package=package)

    def page(self, host, path="/"):
        status, body = http_get(self.routers[host].url(path))
        self.assertEqual(status, 200, (host, path, body))
        return body

    def status(self, host):
        done = self.routers[host].run_cli(["status", "--json"])
        return json.loads(done.stdout)

    def snapshot(self, host):
        """Everything a rollout may change on a router."""
        sb, addon = self.routers[host], self.addon(host)
        files = {}
        for top in (addon, sb.layout.store, sb.layout.webroot):
            for dirpath, dirnames, filenames in os.walk(top):
                for name in dirnames + filenames:
                    path = os.path.join(dirpath, name)
                    if os.path.islink(path):
                        files[path] = "-> " + os.readlink(path)
                    elif os.path.isfile(path):
                        files[path] = sha(path)
                    else:
                        files[path] = "dir"
        return files, sorted(daemon_pids(addon))

    def assert_changed(self, hosts, want, log):
        for host, changed in want.items():
            self.assertEqual((hosts[host]["changed"], hosts[host]["failed"]), (changed, 0),
                             "%s\n%s" % (host, log))


class RolloutTest(FleetCase):
    def test_rollout_check_rerun_rollback_and_remove(self):
        stock = self.page("r1")
        # r2 shows a theme of its own before the rollout.
        self.routers["r2"].seed_themes(["paper"])
        self.assertEqual(self.routers["r2"].run_cli(["use", "paper"]).returncode, 0)
        paper = self.page("r2")
        v1 = b"<p>aurora v1</p>"
        pkg = self.package(v1)
        old_pids = {h: daemon_pids(self.addon(h)) for h in self.hosts}

        # --check: every router would change; nothing changes.
        before = {h: self.snapshot(h) for h in self.hosts}
        code, hosts, log = self.rollout(pkg, "--check", "--diff")
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 1 for h in self.hosts}, log)
        self.assertIn("switch paper -> aurora", log)
        for host in self.hosts:
            self.assertEqual(self.snapshot(host), before[host], host)

        code, hosts, log = self.rollout(pkg)
        self.assertEqual(code, 0, log)
        # The executable and settings.env.example shipped, the theme
        # installed, the switch made.
        self.assert_changed(hosts, {h: 4 for h in self.hosts}, log)
        for host in self.hosts:
            addon = self.addon(host)
            self.assertEqual(self.page(host), v1)
            self.assertEqual(sha(os.path.join(addon, "vorel-theme")), sha(EXE))
            for hook in os.listdir(HOOKS):
                self.assertEqual(sha(os.path.join(addon, "hooks", hook)),
                                 sha(os.path.join(HOOKS, hook)))
            # The daemon was restarted on the new executable, with its
            # settings: it answers on its port, as a new process.
            pids = daemon_pids(addon)
            self.assertEqual(len(pids), 1, pids)
            self.assertNotIn(pids[0], old_pids[host])
            self.assertEqual(os.readlink("/proc/%d/exe" % pids[0]),
                             os.path.join(addon, "vorel-theme"))
            self.wait_health(host)
            # The deployed boot hook re-applies the theme after the firmware
            # rebuilt the web root.
            self.routers[host].rebuild_webroot()
            self.assertEqual(self.page(host), stock)
            boot = subprocess.run([os.path.join(addon, "hooks", "boot.sh")],
                                  env=dict(os.environ, **self.routers[host].env()),
                                  capture_output=True)
            self.assertEqual(boot.returncode, 0, boot)
            self.assertEqual(self.page(host), v1)

        code, hosts, log = self.rollout(pkg)
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 0 for h in self.hosts}, log)
        code, hosts, log = self.rollout(pkg, "--check")
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 0 for h in self.hosts}, log)

        # Back to what each showed before: paper on r2, the stock UI on the
        # others; a second rollback changes nothing.
        code, hosts, log = self.play("rollback.yml")
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 1 for h in self.hosts}, log)
        for host, want in (("r1", stock), ("r2", paper), ("r3", stock)):
            self.assertEqual(self.page(host), want, host)
        self.assertEqual([self.status(h)["enabled"] for h in self.hosts], [False, True, False])
        code, hosts, log = self.play("rollback.yml")
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 0 for h in self.hosts}, log)

        # Out again, then the stock UI everywhere.
        code, hosts, log = self.rollout(pkg)
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 1 for h in self.hosts}, log)
        code, hosts, log = self.play("rollback.yml", vorel_theme_rollback_to="official")
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 1 for h in self.hosts}, log)
        for host in self.hosts:
            self.assertEqual(self.page(host), stock, host)
            self.assertFalse(self.status(host)["enabled"], host)

        # The theme off every store; --check first changes nothing.
        code, hosts, log = self.play("remove.yml", "--check", vorel_theme_remove="aurora")
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 1 for h in self.hosts}, log)
        code, hosts, log = self.play("remove.yml", vorel_theme_remove="aurora")
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 1 for h in self.hosts}, log)
        for host in self.hosts:
            names = [t["name"] for t in json.loads(
                self.routers[host].run_cli(["list", "--json"]).stdout)["themes"]]
            self.assertNotIn("aurora", names, host)


class CanaryTest(FleetCase):
    """A theme that fails its check on the first router stops the rollout:
    that router shows its UI from before, the other two are untouched."""

    def test_a_failing_canary_stops_the_rollout(self):
        stock = self.page("r1")
        cases = (
            # The entry page fails: vorel-theme itself refuses the switch.
            ("entry page", lambda: self.break_entry("r1"), lambda: self.mend_entry("r1"),
             "switching to aurora failed: 切换后入口探测失败"),
            # The switcher does not answer once restarted on the new
            # executable: the rollout goes no further there.
            ("switcher", lambda: self.write_inventory(r1={"vorel_theme_switcher_url": self.closed()}),
             lambda: self.write_inventory(), 'the check \\"The switcher answers\\" failed'),
        )
        for what, breaks, mends, why in cases:
            with self.subTest(what):
                before = {h: self.snapshot(h) for h in ("r2", "r3")}
                breaks()
                code, hosts, log = self.rollout(self.package(("<p>%s</p>" % what).encode()))
                self.assertEqual(code, 2, log)
                self.assertEqual(hosts["r1"]["failed"], 1, log)
                self.assertIn(why, log)  # and for that reason, not another
                self.assertEqual(self.page("r1", "/index.html"), stock, log)
                self.assertFalse(self.status("r1")["enabled"])
                for host in ("r2", "r3"):
                    self.assertNotIn(host, hosts, log)  # never reached
                    self.assertEqual(self.snapshot(host), before[host], host)
                mends()

    def break_entry(self, host):
        self.routers[host].write_nginx_conf(entry_status=500)
        self.routers[host].reload_nginx()

    def mend_entry(self, host):
        self.routers[host].write_nginx_conf(entry_status=None)
        self.routers[host].reload_nginx()


# A vorel-theme with trial switches: the executable under test behind a
# shell script that adds "use --trial <duration> <name>", "confirm" and
# "revert" (the trial's previous UI kept in the store) and records every
# command it is given.
TRIAL_EXE = """#!/bin/bash
real=%(exe)s
trial="$VOREL_THEME_ROOT/.test-trial"
if [ $# -eq 0 ]; then
  "$real"; code=$?
  echo "  vorel-theme confirm            确认试用的主题" >&2
  exit $code
fi
echo "$*" >>%(log)s
case "$1 $2 $3" in
  "use --json --trial")
    "$real" status --json | sed -n 's/^{"current":"\\([^"]*\\)".*/\\1/p' >"$trial"
    exec "$real" use --json "$5" ;;
  "confirm --json ") rm -f "$trial"; exit 0 ;;
  "revert --json ")
    previous=$(cat "$trial"); rm -f "$trial"
    [ "$previous" = official ] && exec "$real" disable --json
    exec "$real" use --json "$previous" ;;
esac
# Under its own name, so that "<add-on>/vorel-theme serve" stays the
# daemon's command line.
exec -a "$0" "$real" "$@"
"""


class TrialTest(FleetCase):
    """With an executable that has trial switches (the routers have it
    already, and run its daemon), each router switches on trial and is
    confirmed after the check; a failed check reverts it."""

    hosts = HOSTS[:2]

    def old_executable(self):
        with open(self.release_executable(), "rb") as f:
            return f.read()

    def release_executable(self):
        self.calls = os.path.join(self.tmp, "calls.log")
        path = os.path.join(self.tmp, "trial-vorel-theme")
        if os.path.exists(path):
            return path
        with open(path, "w") as f:
            f.write(TRIAL_EXE % {"exe": EXE, "log": self.calls})
        os.chmod(path, 0o755)
        return path

    def test_trial_confirmed_or_reverted(self):
        for host in self.hosts:
            self.routers[host].seed_themes(["paper"])
            self.assertEqual(self.routers[host].run_cli(["use", "paper"]).returncode, 0)
        paper = self.page("r1")
        pkg = self.package(b"<p>aurora on trial</p>")

        # r1's switcher does not answer: its trial is reverted, to paper.
        closed = self.closed()
        self.write_inventory(**{h: {"vorel_theme_switcher_url": closed if h == "r1" else ""}
                                for h in self.hosts})
        code, hosts, log = self.rollout(pkg)
        self.assertEqual(code, 2, log)
        self.assertEqual(hosts["r1"]["failed"], 1, log)
        self.assertEqual(self.page("r1"), paper)
        self.assertEqual(self.status("r1")["current"], "paper")
        with open(self.calls) as f:
            calls = f.read()
        self.assertIn("use --json --trial 10m aurora\n", calls)
        self.assertIn("revert --json\n", calls)
        self.assertNotIn("confirm", calls)

        # All answer: every router switches on trial and is confirmed.
        os.remove(self.calls)
        self.write_inventory(**{h: {"vorel_theme_switcher_url": ""} for h in self.hosts})
        code, hosts, log = self.rollout(pkg)
        self.assertEqual(code, 0, log)
        with open(self.calls) as f:
            calls = f.read()
        self.assertEqual(calls.count("use --json --trial 10m aurora\n"), len(self.hosts), calls)
        self.assertEqual(calls.count("confirm --json\n"), len(self.hosts), calls)
        self.assertNotIn("revert", calls)
        for host in self.hosts:
            self.assertEqual(self.page(host), b"<p>aurora on trial</p>")


class NewRouterTest(FleetCase):
    """Routers that have nothing yet (no add-on directory, no daemon): the
    rollout ships the add-on and its settings, starts the switcher through
    start.sh, waits for it, installs and switches."""

    addons = False
    hosts = HOSTS[:2]

    def test_rollout_brings_a_new_router_up(self):
        pkg = self.package(b"<p>aurora on a new router</p>")
        code, hosts, log = self.rollout(pkg)
        self.assertEqual(code, 0, log)
        # Files and settings, the daemon started, the install, the switch.
        self.assert_changed(hosts, {h: 6 for h in self.hosts}, log)
        for host in self.hosts:
            addon = self.addon(host)
            self.assertEqual(self.page(host), b"<p>aurora on a new router</p>")
            self.assertEqual(sha(os.path.join(addon, "vorel-theme")), sha(EXE))
            st = os.stat(os.path.join(addon, "settings.env"))
            self.assertEqual((st.st_uid, st.st_mode & 0o777), (0, 0o644))
            [pid] = daemon_pids(addon)
            self.assertEqual(self.wait_health(host)["themes"], self.routers[host].layout.store)
            self.assertEqual(self.status(host)["current"], "aurora")
        code, hosts, log = self.rollout(pkg)
        self.assertEqual(code, 0, log)
        self.assert_changed(hosts, {h: 0 for h in self.hosts}, log)

    def test_mandatory_settings_are_asked_for(self):
        code, _, log = self.play("remove.yml")
        self.assertEqual(code, 2, log)
        self.assertIn("remove.yml deletes one theme from every router: name it with "
                      "-e vorel_theme_remove=<theme name>", log)
        self.assertNotIn("undefined", log)
        code, _, log = self.play("rollout.yml", vorel_theme_release="")
        self.assertEqual(code, 2, log)
        self.assertIn("Set vorel_theme_release to the release directory on this machine", log)


if __name__ == "__main__":
    unittest.main()
