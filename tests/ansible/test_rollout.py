"""The fleet playbook examples/ansible/rollout.yml, run with ansible-playbook
against three sandbox routers (local connections, each with its own store,
web root, entry page and nginx): a first rollout switches every router to
the theme, a second one changes nothing, and a new version rolled out while
two routers' entry pages fail leaves those two failed on the UI each showed
before while the third moves on."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from e2e_support import EXE, http_get, router, sample_package  # noqa: E402

PLAYBOOK = os.path.join(REPO, "examples", "ansible", "rollout.yml")
HOSTS = ("r1", "r2", "r3")


def recap(output):
    """host -> {"ok": n, "changed": n, "failed": n, ...} from the PLAY RECAP."""
    out = {}
    for line in output.split("PLAY RECAP", 1)[-1].splitlines():
        m = re.match(r"(\S+)\s+:\s+(.*)$", line.strip())
        if m:
            out[m.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
    return out


class RolloutTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorel-ansible-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.routers = {}
        for host in HOSTS:
            sb = router.Sandbox(root=os.path.join(self.tmp, host), exe=EXE)
            self.addCleanup(sb.remove)
            sb.start()
            self.routers[host] = sb
        self.inventory = os.path.join(self.tmp, "inventory.json")
        with open(self.inventory, "w") as f:
            json.dump({"routers": {"hosts": {h: self.host_vars(sb)
                                             for h, sb in self.routers.items()}}}, f)

    def host_vars(self, sb):
        env = sb.env()
        return {
            "ansible_connection": "local",
            "ansible_python_interpreter": sys.executable,
            # Each router has its own copy, as real ones do.
            "vorel_theme_bin": os.path.join(sb.layout.root, "addon", "vorel-theme"),
            "vorel_theme_env": {k: env[k] for k in ("VOREL_THEME_ROOT", "VOREL_THEME_WEBROOT",
                                                    "VOREL_THEME_PROBE_URL",
                                                    "VOREL_THEME_WEBSERVER")},
        }

    def package(self, page):
        """aurora with its entry page replaced by page."""
        path = os.path.join(self.tmp, "aurora-%d.vtheme" % len(page))
        return sample_package(path, "aurora", page)

    def rollout(self, package):
        home = os.path.join(self.tmp, "ansible-home")
        env = dict(os.environ)
        env.update({
            "ANSIBLE_CONFIG": os.path.join(self.tmp, "no-ansible.cfg"),
            "ANSIBLE_HOME": home,
            "ANSIBLE_LOCAL_TEMP": os.path.join(home, "tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(home, "remote-tmp"),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            # The local connection passes this environment on: should the
            # playbook lose a router's own settings, vorel-theme works here,
            # on nothing, and never on this machine's defaults.
            "VOREL_THEME_ROOT": os.path.join(self.tmp, "lost", "themes"),
            "VOREL_THEME_WEBROOT": os.path.join(self.tmp, "lost", "www"),
            "VOREL_THEME_WEBSERVER": "/nonexistent/vorel-ansible/nginx",
        })
        done = subprocess.run(
            ["ansible-playbook", "-i", self.inventory, PLAYBOOK,
             "-e", "vorel_theme_executable=" + EXE, "-e", "vorel_theme_package=" + package,
             "-e", "vorel_theme_name=aurora"],
            env=env, capture_output=True, text=True, timeout=600)
        return done.returncode, recap(done.stdout), done.stdout + done.stderr

    def page(self, host, path="/"):
        status, body = http_get(self.routers[host].url(path))
        self.assertEqual(status, 200, (host, path, body))
        return body

    def test_rollout(self):
        stock = self.page("r1")
        v1, v2 = b"<p>aurora v1</p>", b"<p>aurora v2</p>"

        code, hosts, log = self.rollout(self.package(v1))
        self.assertEqual(code, 0, log)
        for host in HOSTS:
            # The executable shipped, the theme installed, the switch made.
            self.assertEqual((hosts[host]["changed"], hosts[host]["failed"]), (3, 0), log)
            self.assertEqual(self.page(host), v1)

        code, hosts, log = self.rollout(self.package(v1))
        self.assertEqual(code, 0, log)
        for host in HOSTS:
            self.assertEqual((hosts[host]["changed"], hosts[host]["failed"]), (0, 0), log)

        # r2 fails switching the new version in (it is the enabled theme);
        # r3, turned back to the stock UI by hand, fails the switch itself.
        self.assertEqual(self.routers["r3"].run_cli(["disable"]).returncode, 0)
        for host in ("r2", "r3"):
            self.routers[host].write_nginx_conf(entry_status=500)
            self.routers[host].reload_nginx()
        code, hosts, log = self.rollout(self.package(v2))
        self.assertEqual(code, 2, log)  # some host failed
        self.assertEqual((hosts["r1"]["changed"], hosts["r1"]["failed"]), (1, 0), log)
        self.assertEqual(self.page("r1"), v2)
        self.assertEqual(hosts["r2"]["failed"], 1, log)
        self.assertEqual(hosts["r3"]["failed"], 1, log)
        self.assertIn("apply_error", log)
        # Each still shows what it showed before: r2 the version before, r3
        # the stock UI.
        for host, before in (("r2", v1), ("r3", stock)):
            self.assertEqual(self.page(host, "/index.html"), before)
            self.routers[host].write_nginx_conf(entry_status=None)
            self.routers[host].reload_nginx()
            self.assertEqual(self.page(host), before)
        self.assertNotEqual(stock, v1)

if __name__ == "__main__":
    unittest.main()
