"""One sandbox router: a real nginx serving a router web root, the firmware
stand-in behind "/Action/", and a control wrapper for vorel-theme, all living
in one directory on free loopback ports. Used by the end-to-end tests and by
sandbox.py (the demo's entry).

    with Sandbox(exe="build/vorel-theme") as sb:
        sb.run_cli(["use", "aurora"])          # vorel-theme against the sandbox
        urllib.request.urlopen(sb.url("/"))    # the live page, served by nginx
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import http.client
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx_conf  # noqa: E402
import procs  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STOCK = os.path.join(REPO, "examples", "stock")
THEMES = os.path.join(REPO, "examples", "themes")
FIRMWARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "firmware.py")
# Entries of the web root that the firmware lays down afresh at boot.
STOCK_ENTRIES = ("index.html", "static", "json")


class SandboxError(Exception):
    pass


class Sandbox:
    """One sandbox router. start() brings it up, stop() ends every process it
    started (also after a partial start); remove() also deletes a directory
    that the sandbox made itself."""

    def __init__(self, root=None, exe=None, username="admin", password="admin"):
        self._made_root = root is None
        if root is None:
            root = tempfile.mkdtemp(prefix="vorel-sandbox-")
        self.layout = nginx_conf.Layout(root)
        self.exe = os.path.abspath(exe) if exe else ""
        self.username = username
        self.password = password
        self.port = 0
        self.firmware_port = 0
        self._entry_status = None
        self._extra_server = ""
        self._generation = 0
        self._nginx = None
        self._firmware = None
        self.cli_path = ""

    # ---- lifecycle ----

    def start(self):
        lay = self.layout
        lay.make_dirs()
        os.chmod(lay.root, 0o755)  # nginx workers read the web root
        if not os.path.exists(lay.webroot):
            shutil.copytree(STOCK, lay.webroot)
        self._start_firmware()
        self._write_ctl()
        for _ in range(5):  # another process may take the free port first
            self.port = procs.free_port()
            self.write_nginx_conf()
            if self._start_nginx():
                break
        else:
            raise SandboxError("nginx did not start; see " + lay.error_log)
        self._write_firmware_settings()  # now with the probe URL
        if self.exe:
            self.cli_path = self._write_cli()
        self._write_state()
        return self

    def stop(self):
        for attr in ("_nginx", "_firmware"):
            proc = getattr(self, attr)
            if proc is not None:
                procs.terminate(proc)
                setattr(self, attr, None)
        if os.path.exists(self.layout.state_file):
            os.remove(self.layout.state_file)

    def stop_web_server(self):
        """Stops nginx alone, as when the router's web server is down; the
        firmware stand-in runs on until stop()."""
        if self._nginx is not None:
            procs.terminate(self._nginx)
            self._nginx = None

    def restart_firmware(self):
        """Restarts the firmware stand-in, which forgets every login session
        as a rebooted router does, and points nginx at its new port."""
        if self._firmware is not None:
            procs.terminate(self._firmware)
            self._firmware = None
        self._start_firmware()
        self.write_nginx_conf(self._entry_status)
        self.reload_nginx()
        self._write_state()

    def remove(self):
        self.stop()
        if self._made_root:
            shutil.rmtree(self.layout.root, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.remove()
            raise

    def __exit__(self, *exc):
        self.remove()

    def _write_firmware_settings(self):
        lay = self.layout
        settings = {
            "username": self.username,
            "password": self.password,
            "executable": self.exe,
            "env": self.env(),
            "dispatch_log": lay.dispatch_log,
        }
        # The stand-in reads the file on every request: replace it whole.
        tmp = lay.firmware_settings + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(settings, f, ensure_ascii=False, indent=2)
        os.replace(tmp, lay.firmware_settings)

    def _start_firmware(self):
        lay = self.layout
        self._write_firmware_settings()
        log = open(os.path.join(lay.logs, "firmware.log"), "ab")
        self._firmware = procs.spawn(
            [sys.executable, FIRMWARE, "--settings", lay.firmware_settings],
            stdout=subprocess.PIPE, stderr=log)
        log.close()
        line = procs.read_line(self._firmware.stdout, timeout=10)
        if not line.startswith("listening on "):
            self.stop()
            raise SandboxError("firmware stand-in did not start; see " + log.name)
        self.firmware_port = int(line.rsplit(":", 1)[1])

    def _start_nginx(self):
        """True once this nginx serves the configuration written: the port
        answering is not enough, since nginx listens before it forks its
        worker and before it acts on signals, so a reload sent that early
        would be lost or would meet no worker to replace."""
        lay = self.layout
        with open(os.path.join(lay.logs, "nginx-stderr.log"), "ab") as err:
            self._nginx = procs.spawn(
                [nginx_conf.NGINX, "-p", lay.nginx_dir + "/", "-c", lay.conf],
                stdout=subprocess.DEVNULL, stderr=err)
        if (procs.wait_listening(self.port, self._nginx, timeout=10)
                and self._wait_serving(timeout=10) is None):
            return True
        procs.terminate(self._nginx)
        self._nginx = None
        return False

    def _write_ctl(self):
        with open(self.layout.ctl, "w", encoding="utf-8") as f:
            f.write(nginx_conf.render_ctl(self.layout))
        os.chmod(self.layout.ctl, 0o755)

    def _write_cli(self):
        """bin/vorel-theme: the executable with this sandbox's settings, for
        trying commands by hand."""
        path = os.path.join(os.path.dirname(self.layout.ctl), "vorel-theme")
        with open(path, "w", encoding="utf-8") as f:
            f.write(nginx_conf.render_cli(self.exe, self.env()))
        os.chmod(path, 0o755)
        return path

    def _write_state(self):
        state = {
            "root": self.layout.root,
            "port": self.port,
            "firmware_port": self.firmware_port,
            "nginx_pid": self._nginx.pid,
            "firmware_pid": self._firmware.pid,
            "env": self.env(),
        }
        with open(self.layout.state_file, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=2)

    # ---- what tests and the demo use ----

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def env(self):
        """Settings that point vorel-theme at this sandbox. The probe URL and
        upstream are filled in once nginx has a port."""
        lay = self.layout
        env = {
            "VOREL_THEME_ROOT": lay.store,
            "VOREL_THEME_WEBROOT": lay.webroot,
            "VOREL_THEME_WEBSERVER": lay.ctl,
            "APP_DATA_DIR": lay.data_dir,
        }
        if self.port:
            env["VOREL_THEME_PROBE_URL"] = self.url("/")
            env["VOREL_THEME_UPSTREAM"] = "http://127.0.0.1:%d" % self.port
        return env

    def write_nginx_conf(self, entry_status=None, extra_server=None):
        """Rewrites the configuration without reloading: the next reload, the
        one a switch makes, picks it up."""
        self._entry_status = entry_status
        if extra_server is not None:
            self._extra_server = extra_server
        self._generation += 1
        with open(self.layout.conf, "w", encoding="utf-8") as f:
            f.write(nginx_conf.render(self.layout, self.port, self.firmware_port,
                                      self._entry_status, self._extra_server,
                                      generation=self._generation))

    def reload_nginx(self, timeout=20):
        """Tests and reloads the configuration, and returns once nginx serves
        the newest configuration written with its one worker and no worker of
        an older one is left: every later request meets that configuration.
        Raises SandboxError, with what it saw, when that does not come to pass
        within timeout seconds."""
        for args in (["-t"], ["-s", "reload"]):
            done = subprocess.run([self.layout.ctl] + args, capture_output=True, text=True)
            if done.returncode != 0:
                raise SandboxError("nginx %s: %s" % (" ".join(args), done.stderr.strip()))
        seen = self._wait_serving(timeout)
        if seen is not None:
            raise SandboxError("nginx did not take up configuration %d within %g s: %s"
                               % (self._generation, timeout, seen))

    def _wait_serving(self, timeout):
        """Waits until the generation URL answers the newest generation from
        the only worker nginx has. None when it does; otherwise what was last
        seen, for the error."""
        deadline = time.monotonic() + timeout
        while True:
            answer = self._generation_answer()
            workers = sorted(procs.children(self._nginx.pid))
            if len(workers) == 1 and answer == "%d %d" % (workers[0], self._generation):
                return None
            if time.monotonic() >= deadline:
                return "%s answered %r; workers %s; reloads handled %d of %d sent" % (
                    nginx_conf.GENERATION_PATH, answer, workers,
                    _count_lines(self.layout.error_log, lambda l: l.endswith(": reconfiguring")),
                    _count_lines(self.layout.ctl_log, lambda l: l == "-s reload"))
            time.sleep(0.02)

    def _generation_answer(self):
        """The generation URL's answer, on a connection of its own, or why
        there is none."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
        try:
            conn.request("GET", nginx_conf.GENERATION_PATH)
            r = conn.getresponse()
            body = r.read().decode("utf-8", "replace")
            return body if r.status == 200 else "HTTP %d" % r.status
        except (OSError, http.client.HTTPException) as e:
            return "no answer (%s)" % e
        finally:
            conn.close()

    def rebuild_webroot(self, stock=STOCK):
        """Lays the stock entries down afresh from `stock` (a newer firmware's
        UI, say), as the firmware does at boot. Everything else in the web
        root stays."""
        for name in STOCK_ENTRIES:
            live = os.path.join(self.layout.webroot, name)
            if os.path.isdir(live) and not os.path.islink(live):
                shutil.rmtree(live)
            elif os.path.lexists(live):
                os.remove(live)
            src = os.path.join(stock, name)
            if os.path.isdir(src):
                shutil.copytree(src, live)
            else:
                shutil.copy2(src, live)

    def seed_themes(self, names=None):
        """Copies sample themes into the store as installed themes."""
        os.makedirs(self.layout.store, exist_ok=True)
        for name in names or sorted(os.listdir(THEMES)):
            shutil.copytree(os.path.join(THEMES, name), os.path.join(self.layout.store, name))

    def run_cli(self, args, env=None, timeout=300):
        """Runs vorel-theme against this sandbox; returns the CompletedProcess
        with bytes output."""
        full = dict(os.environ)
        full.update(self.env())
        full.update(env or {})
        return subprocess.run([self.exe] + list(args), env=full, capture_output=True,
                              timeout=timeout)

    def nginx_reloads(self, more_than=None, timeout=5.0):
        """How many times nginx has re-read its configuration, by its own log.

        nginx handles a reload signal after the control program has returned,
        so this first waits (up to timeout) until every reload sent through
        the control program shows in the log, and with more_than until the
        count passes it."""
        deadline = time.monotonic() + timeout
        while True:
            count = _count_lines(self.layout.error_log, lambda l: l.endswith(": reconfiguring"))
            sent = _count_lines(self.layout.ctl_log, lambda l: l == "-s reload")
            settled = count >= sent and (more_than is None or count > more_than)
            if settled or time.monotonic() >= deadline:
                return count
            time.sleep(0.05)


def _count_lines(path, pred):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if pred(line.rstrip()))
    except FileNotFoundError:
        return 0
