#!/usr/bin/env python3
"""The sandbox router from a shell.

    tools/sandbox/sandbox.py run [--dir DIR] [--exe PATH] [--seed [THEME...]]
        start, print the URLs and the environment, serve until Ctrl-C or
        SIGTERM, then stop everything and remove a directory it made
    tools/sandbox/sandbox.py stop DIR
        stop the processes of a sandbox whose controller went away
    tools/sandbox/sandbox.py boot DIR
        rebuild the web root as the firmware does at boot, then run "ensure"
"""

import argparse
import json
import os
import shlex
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx_conf  # noqa: E402
import procs  # noqa: E402
from router import REPO, Sandbox  # noqa: E402


def stop_dir(root):
    """Stops the processes recorded for the sandbox at root."""
    lay = nginx_conf.Layout(root)
    try:
        with open(lay.state_file, encoding="utf-8") as f:
            state = json.load(f)
    except FileNotFoundError:
        return
    for key in ("nginx_pid", "firmware_pid"):
        procs.terminate_pid(state.get(key, 0), must_mention=lay.root)
    os.remove(lay.state_file)


def cmd_run(args):
    sb = Sandbox(args.dir, exe=args.exe, username=args.user, password=args.password)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    try:
        sb.start()
        if args.seed is not None:
            sb.seed_themes(args.seed or None)
        print("router  %s" % sb.url("/"), flush=True)
        print("login   %s / %s" % (sb.username, sb.password), flush=True)
        print("dir     %s" % sb.layout.root, flush=True)
        if sb.cli_path:
            print("cli     %s" % sb.cli_path, flush=True)
        for k, v in sorted(sb.env().items()):
            print("export %s=%s" % (k, shlex.quote(v)), flush=True)
        print("ready", flush=True)
        while not stop:
            time.sleep(0.2)
    finally:
        sb.remove() if not args.keep else sb.stop()
    return 0


def cmd_boot(args):
    with open(nginx_conf.Layout(args.dir).state_file, encoding="utf-8") as f:
        state = json.load(f)
    sb = Sandbox(args.dir, exe=args.exe)
    sb.port = state["port"]
    sb.rebuild_webroot()
    done = sb.run_cli(["ensure"])
    sys.stdout.buffer.write(done.stdout)
    sys.stderr.buffer.write(done.stderr)
    return done.returncode


def main():
    ap = argparse.ArgumentParser(description="vorel-theme sandbox router")
    sub = ap.add_subparsers(dest="cmd", required=True)
    run = sub.add_parser("run", help="start and serve until interrupted")
    run.add_argument("--dir", help="sandbox directory (default: a new temporary one)")
    run.add_argument("--exe", default=os.path.join(REPO, "build", "vorel-theme"))
    run.add_argument("--seed", nargs="*", metavar="THEME",
                     help="install sample themes into the store (all when none are named)")
    run.add_argument("--keep", action="store_true", help="keep the directory at exit")
    run.add_argument("--user", default="admin")
    run.add_argument("--password", default="admin")
    stop = sub.add_parser("stop", help="stop a sandbox left running")
    stop.add_argument("dir")
    boot = sub.add_parser("boot", help="rebuild the web root and run ensure")
    boot.add_argument("dir")
    boot.add_argument("--exe", default=os.path.join(REPO, "build", "vorel-theme"))
    args = ap.parse_args()
    if args.cmd == "run":
        return cmd_run(args)
    if args.cmd == "stop":
        stop_dir(args.dir)
        return 0
    return cmd_boot(args)


if __name__ == "__main__":
    sys.exit(main())
