#!/usr/bin/env python3
"""One sandbox router with the switcher daemon in front of it, for the
browser tests, driven over standard input.

    stack.py --exe PATH [--seed THEME...] [--preview]

Starts a sandbox router (tools/sandbox) on free loopback ports, installs the
named sample themes, starts "vorel-theme serve" against it on a free port,
and prints one JSON line: {"ok": true, "page": URL of the switcher page,
"router": URL of the router's web server, "root", "store", "webroot",
"daemon_pid", "preview": URL of the daemon's preview listener or ""}. The
preview listener is off unless --preview is given.

Then it reads one JSON request per line and answers each with one JSON line
({"ok": true, ...} or {"ok": false, "error": text}):

    {"op": "cli", "args": [...]}          run vorel-theme against the sandbox
    {"op": "nginx_conf", "entry_status": N or null, "extra_server": text,
     "reload": bool}                      rewrite nginx.conf, maybe reload
    {"op": "stop_web_server"}             the router's web server goes down
    {"op": "restart_firmware"}            the router forgets every session
    {"op": "pack", "theme": NAME, "index_html": text, "manifest": {...},
     "filler_bytes": N}                   a .vtheme (ZIP) of a sample theme or
                                          skin (examples/themes, examples/skins),
                                          with a replaced entry page, manifest
                                          keys and a file of N random bytes
                                          when given
    {"op": "quit"}

Everything started is stopped and the sandbox directory removed on "quit",
at the end of standard input (so a test runner that dies takes the stack
along), on SIGTERM and on SIGINT.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "sandbox"))

import pack_themes  # noqa: E402
import procs  # noqa: E402
import router  # noqa: E402


class Stack:
    def __init__(self, exe, seed, preview=False):
        self.exe = os.path.abspath(exe)
        self.seed = seed
        self.preview_port = procs.free_port() if preview else 0
        self.sb = router.Sandbox(exe=self.exe)
        self.daemon = None
        self.page = ""
        self.packages = ""

    def start(self):
        self.sb.start()
        if self.seed:
            self.sb.seed_themes(self.seed)
        self.packages = tempfile.mkdtemp(prefix="packages-", dir=self.sb.layout.root)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("VOREL_THEME_", "APP_"))}
        env.update(self.sb.env())
        env.update({"APP_LISTEN_ADDR": "127.0.0.1", "APP_PORT_WEB": "0",
                    "VOREL_THEME_PREVIEW_PORT": str(self.preview_port)})
        err = open(os.path.join(self.sb.layout.logs, "serve-stderr.log"), "ab")
        self.daemon = procs.spawn([self.exe, "serve"], env=env, stdout=subprocess.PIPE,
                                  stderr=err)
        err.close()
        line = procs.read_line(self.daemon.stdout, timeout=15)
        if not line.startswith("listening on "):
            raise RuntimeError("the daemon did not start: %r; see %s" % (line, err.name))
        self.page = "http://" + line[len("listening on "):] + "/"

    def info(self):
        lay = self.sb.layout
        return {"page": self.page, "router": self.sb.url("/"), "root": lay.root,
                "store": lay.store, "webroot": lay.webroot, "daemon_pid": self.daemon.pid,
                "preview": ("http://127.0.0.1:%d/" % self.preview_port) if self.preview_port else ""}

    def stop(self):
        if self.daemon is not None:
            procs.terminate(self.daemon)
            self.daemon = None
        self.sb.remove()

    # ---- requests ----

    def op_cli(self, req):
        done = self.sb.run_cli(req.get("args", []))
        return {"code": done.returncode, "out": done.stdout.decode("utf-8", "replace"),
                "err": done.stderr.decode("utf-8", "replace")}

    def op_nginx_conf(self, req):
        self.sb.write_nginx_conf(entry_status=req.get("entry_status"),
                                 extra_server=req.get("extra_server"))
        if req.get("reload"):
            self.sb.reload_nginx()
        return {}

    def op_stop_web_server(self, _req):
        self.sb.stop_web_server()
        return {}

    def op_restart_firmware(self, _req):
        self.sb.restart_firmware()
        return {}

    def op_pack(self, req):
        name = req["theme"]
        work = tempfile.mkdtemp(prefix="src-", dir=self.packages)
        src = os.path.join(work, name)
        try:
            shutil.copytree(pack_themes.source_dir(name), src)
            if "index_html" in req:
                with open(os.path.join(src, "www", "index.html"), "w", encoding="utf-8") as f:
                    f.write(req["index_html"])
            if "manifest" in req:
                path = os.path.join(src, "theme.json")
                with open(path, encoding="utf-8") as f:
                    manifest = json.load(f)
                manifest.update(req["manifest"])
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(manifest, f, ensure_ascii=False)
            if req.get("filler_bytes"):
                # Random bytes do not compress, so the package grows by as much.
                with open(os.path.join(src, "www", "static", "filler.bin"), "wb") as f:
                    f.write(os.urandom(int(req["filler_bytes"])))
            fd, dst = tempfile.mkstemp(prefix=name + "-", suffix=".vtheme", dir=self.packages)
            os.close(fd)
            pack_themes.pack_zip(src, dst, "")
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return {"path": dst}


def answer(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def serve(stack):
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            req = json.loads(line)
            op = req.get("op", "")
            if op == "quit":
                answer({"ok": True})
                return
            handler = getattr(stack, "op_" + op, None)
            if handler is None:
                raise ValueError("unknown op %r" % op)
            result = handler(req)
            result["ok"] = True
            answer(result)
        except Exception as e:  # the test hears of every failure
            answer({"ok": False, "error": "%s: %s" % (type(e).__name__, e)})


def main():
    ap = argparse.ArgumentParser(description="sandbox router and switcher daemon")
    ap.add_argument("--exe", required=True)
    ap.add_argument("--seed", nargs="*", default=[])
    ap.add_argument("--preview", action="store_true")
    args = ap.parse_args()

    def on_signal(*_):
        raise SystemExit(1)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    stack = Stack(args.exe, args.seed, args.preview)
    try:
        try:
            stack.start()
        except Exception as e:
            answer({"ok": False, "error": "%s: %s" % (type(e).__name__, e)})
            return 1
        answer(dict(stack.info(), ok=True))
        serve(stack)
    finally:
        stack.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
