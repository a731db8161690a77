#!/usr/bin/env python3
"""Stand-in for the router firmware's web API, behind the sandbox's nginx.

It plays the two parts of the firmware that vorel-theme relies on:

  POST /Action/login  JSON {"username", "passwd"}, passwd being the lowercase
                      hex MD5 of the password. Success answers Result 10000 and
                      sets the session cookie; a wrong login answers a non-zero
                      code and a message.
  POST /Action/call   JSON {"func_name", "action", "param"}. Without a live
                      session the authentication layer answers code 1008 and
                      nothing runs. func_name "vorel_theme" goes to the
                      application dispatcher, which runs the executable with the
                      action as the command and --json before any positional
                      argument (param.theme for "use"). The output of "show" is
                      relayed as it is; the other actions get the dispatcher's
                      own object: code 0 on exit 0, otherwise a non-zero code and
                      the command's failure message.

Only the standard library is used, and nothing is shared with the system under
test. Settings come from a JSON file (see DEFAULT_SETTINGS), read afresh for
every request so that the sandbox can fill in its ports after start-up; each
dispatched run is recorded as one line in the dispatch log so that tests can
tell whether a command ran at all.
"""

import argparse
import hashlib
import http.cookies
import http.server
import json
import os
import secrets
import subprocess
import sys
import threading
import time

SESSION_COOKIE = "sess_key"
CODE_SESSION_EXPIRED = 1008
LOGIN_OK = 10000
DISPATCHED_ACTIONS = ("show", "use", "enable", "disable")
_log_lock = threading.Lock()

DEFAULT_SETTINGS = {
    "username": "admin",
    "password": "admin",
    "session_ttl_seconds": 3600,
    "executable": "",  # path of vorel-theme
    "env": {},  # extra environment for the executable
    "dispatch_log": "",  # one line per dispatched run; empty means none
    "command_timeout_seconds": 300,
}


def load_settings(path):
    settings = dict(DEFAULT_SETTINGS)
    if path:
        with open(path, encoding="utf-8") as f:
            settings.update(json.load(f))
    return settings


class Sessions:
    """Live login sessions, by cookie value, with a sliding expiry."""

    def __init__(self, ttl):
        self._ttl = ttl
        self._lock = threading.Lock()
        self._expiry = {}

    def open(self):
        key = secrets.token_hex(16)
        with self._lock:
            self._expiry[key] = time.monotonic() + self._ttl
        return key

    def touch(self, key):
        now = time.monotonic()
        with self._lock:
            expiry = self._expiry.get(key)
            if expiry is None or expiry < now:
                self._expiry.pop(key, None)
                return False
            self._expiry[key] = now + self._ttl
            return True


class Dispatcher:
    """Runs the executable for one vorel_theme action and forms the answer."""

    def __init__(self, settings):
        self._exe = settings["executable"]
        self._env = dict(os.environ)
        self._env.update({k: str(v) for k, v in settings["env"].items()})
        self._log_path = settings["dispatch_log"]
        self._timeout = settings["command_timeout_seconds"]

    def argv(self, action, param):
        """(argv, None) for an action, or (None, why) when it cannot run."""
        argv = [self._exe, action, "--json"]
        if action == "use":
            theme = param.get("theme") if isinstance(param, dict) else None
            if theme is not None and not isinstance(theme, str):
                return None, "param.theme 必须是字符串"
            if theme is not None:
                # "--" keeps a theme name that begins with "-" from being read
                # as a flag of the command.
                argv += ["--", theme]
        return argv, None

    def run(self, action, param):
        """The answer body for one dispatched action."""
        argv, problem = self.argv(action, param)
        if problem:
            return encode({"code": 1, "message": problem})
        self._record(argv)
        try:
            done = subprocess.run(argv, env=self._env, capture_output=True, timeout=self._timeout)
        except (OSError, subprocess.TimeoutExpired) as e:
            return encode({"code": 1, "message": "应用执行失败: %s" % e})
        out = done.stdout.decode("utf-8", "replace")
        if action == "show":
            if done.returncode == 0 and out.strip():
                return done.stdout
            return encode(self._failure(done, out))
        if done.returncode == 0:
            return encode({"code": 0, "message": "Success"})
        return encode(self._failure(done, out))

    @staticmethod
    def _failure(done, out):
        message, code = "", done.returncode if done.returncode > 0 else 1
        try:
            parsed = json.loads(out)
        except ValueError:
            parsed = None
        if isinstance(parsed, dict):
            message = str(parsed.get("message", ""))
            if isinstance(parsed.get("code"), int) and parsed["code"] != 0:
                code = parsed["code"]
        if not message:
            message = done.stderr.decode("utf-8", "replace").strip()
        if not message:
            message = "应用执行失败 (退出码 %d)" % done.returncode
        return {"code": code, "message": message}

    def _record(self, argv):
        if not self._log_path:
            return
        with _log_lock, open(self._log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(argv[1:], ensure_ascii=False) + "\n")


def encode(obj):
    return (json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "sandbox-firmware"

    # Set on the class by serve().
    settings_path = ""
    sessions = None

    def log_message(self, fmt, *args):  # quiet: nginx keeps the access log
        pass

    def do_GET(self):
        self._answer(405, encode({"code": 405, "message": "method not allowed"}))

    def do_POST(self):
        body = self._read_body()
        try:
            self.settings = load_settings(self.settings_path)
        except (OSError, ValueError) as e:
            self._answer(500, encode({"code": 500, "message": "设置无法读取: %s" % e}))
            return
        if self.path.split("?", 1)[0] == "/Action/login":
            self._login(body)
        elif self.path.split("?", 1)[0] == "/Action/call":
            self._call(body)
        else:
            self._answer(404, encode({"code": 404, "message": "not found"}))

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _login(self, body):
        req = parse_object(body)
        want = hashlib.md5(self.settings["password"].encode("utf-8")).hexdigest()
        if req is None:
            self._answer(200, encode({"code": 400, "message": "请求格式错误"}))
        elif req.get("username") == self.settings["username"] and req.get("passwd") == want:
            key = self.sessions.open()
            cookie = "%s=%s; Path=/; HttpOnly; SameSite=Lax" % (SESSION_COOKIE, key)
            self._answer(200, encode({"Result": LOGIN_OK, "ErrMsg": "Success"}), cookie)
        else:
            self._answer(200, encode({"code": 1, "message": "用户名或密码错误"}))

    def _call(self, body):
        if not self._session_live():
            self._answer(200, encode({"code": CODE_SESSION_EXPIRED, "message": "会话已过期，请重新登录"}))
            return
        req = parse_object(body)
        if req is None:
            self._answer(200, encode({"code": 400, "message": "请求格式错误"}))
            return
        if req.get("func_name") != "vorel_theme":
            self._answer(200, encode({"code": 1, "message": "未知应用: %s" % req.get("func_name")}))
            return
        action = req.get("action")
        if action not in DISPATCHED_ACTIONS:
            self._answer(200, encode({"code": 1, "message": "不支持的操作: %s" % action}))
            return
        self._answer(200, Dispatcher(self.settings).run(action, req.get("param")))

    def _session_live(self):
        cookies = http.cookies.SimpleCookie()
        try:
            cookies.load(self.headers.get("Cookie") or "")
        except http.cookies.CookieError:
            return False
        morsel = cookies.get(SESSION_COOKIE)
        return morsel is not None and self.sessions.touch(morsel.value)

    def _answer(self, status, body, cookie=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        if cookie:
            self.send_header("Set-Cookie", cookie)
        self.end_headers()
        self.wfile.write(body)


def parse_object(body):
    try:
        obj = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return obj if isinstance(obj, dict) else None


def serve(host, port, settings_path):
    Handler.settings_path = settings_path
    Handler.sessions = Sessions(load_settings(settings_path)["session_ttl_seconds"])
    server = http.server.ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    print("listening on %s:%d" % server.server_address[:2], flush=True)
    server.serve_forever()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--listen", default="127.0.0.1", help="host to listen on")
    ap.add_argument("--port", type=int, default=0, help="port; 0 picks a free one")
    ap.add_argument("--settings", default="", help="JSON settings file")
    args = ap.parse_args()
    try:
        serve(args.listen, args.port, args.settings)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
