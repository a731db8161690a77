# Shared by the daemon benchmarks (sourced, not run): a stand-in router, a
# ZIP package of incompressible data, and the daemon started against both in
# a scratch directory. The caller sets `work` (a scratch directory) and
# `pids` (an array) and removes both on exit.
#
#   start_router MiB      router_port; the router answers every POST with
#                         {"code":0} (so every session is accepted) and every
#                         GET with MiB MiB of bytes
#   make_package PATH MiB a stored ZIP theme just under MiB MiB
#   start_daemon BIN      port, daemon (its pid); returns once it printed
#                         "listening on"
#   kb FIELD              a field of the daemon's /proc status in KiB (VmRSS,
#                         VmHWM)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kb() { awk '/^'"$1"':/{print $2}' "/proc/$daemon/status"; }

start_router() {
  router_port=$(free_port)
  python3 - "$router_port" "$1" <<'PY' >"$work/router.log" 2>&1 &
import http.server, sys
port, mib = int(sys.argv[1]), int(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = b'{"code":0}'
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        block = bytes(range(256)) * 256
        self.send_response(200); self.send_header("Content-Length", str(mib << 20)); self.end_headers()
        for _ in range(mib * 16): self.wfile.write(block)
http.server.ThreadingHTTPServer(("127.0.0.1", port), H).serve_forever()
PY
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$router_port/x" -r 0-0 && break; sleep 0.05; done
}

make_package() {
  python3 - "$1" "$2" <<'PY'
import os, sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    z.writestr("theme.json", '{"name":"bench","version":"1"}')
    z.writestr("www/index.html", "<!doctype html>")
    z.writestr("www/static/", "")
    left, i = (mib << 20) - (64 << 10), 0
    while left > 0:
        n = min(left, 4 << 20)
        z.writestr("www/static/blob%02d.bin" % i, os.urandom(n)); left -= n; i += 1
PY
}

start_daemon() {
  port=$(free_port)
  mkdir -p "$work/store" "$work/www/static" "$work/data"
  echo stock >"$work/www/index.html"
  APP_LISTEN_ADDR=127.0.0.1 APP_PORT_WEB=$port VOREL_THEME_ROOT=$work/store \
    VOREL_THEME_WEBROOT=$work/www VOREL_THEME_UPSTREAM=http://127.0.0.1:$router_port \
    VOREL_THEME_PROBE_URL=http://127.0.0.1:$router_port/ VOREL_THEME_WEBSERVER=/nonexistent \
    APP_DATA_DIR=$work/data "$1" serve >"$work/daemon.out" 2>"$work/daemon.err" &
  daemon=$!
  pids+=($daemon)
  for _ in $(seq 200); do grep -q listening "$work/daemon.out" 2>/dev/null && return; sleep 0.025; done
  echo "the daemon did not start: $(cat "$work/daemon.err")" >&2
  return 1
}
