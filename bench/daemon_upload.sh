#!/usr/bin/env bash
# The daemon's memory and speed with large bodies, and its idle size:
#   - idle RSS after start-up and one API request;
#   - a 64 MiB answer passed through the proxy, against fetching it from the
#     router directly, with the daemon's peak RSS;
#   - a 64 MiB package uploaded through the daemon into the store, against
#     curl writing the same file to disk locally, with the daemon's peak RSS
#     (the body must stream: target under 8 MiB).
# The router is a small local stand-in that accepts every session.
#
#   bench/daemon_upload.sh [build/vorel-theme] [MiB]
set -euo pipefail
bin=$(readlink -f "${1:-build/vorel-theme}")
mib=${2:-64}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
kb() { awk -v k="$1" '/^'"$2"':/{print $2}' "/proc/$daemon/status"; }

router_port=$(free_port)
python3 - "$router_port" "$mib" <<'PY' > "$work/router.log" 2>&1 &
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

# A stored ZIP of incompressible data just under the package limit.
python3 - "$work/theme.zip" "$mib" <<'PY'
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

port=$(free_port)
mkdir -p "$work/store" "$work/www/static" "$work/data"
echo stock > "$work/www/index.html"
APP_LISTEN_ADDR=127.0.0.1 APP_PORT_WEB=$port VOREL_THEME_ROOT=$work/store \
  VOREL_THEME_WEBROOT=$work/www VOREL_THEME_UPSTREAM=http://127.0.0.1:$router_port \
  VOREL_THEME_PROBE_URL=http://127.0.0.1:$router_port/ VOREL_THEME_WEBSERVER=/nonexistent \
  APP_DATA_DIR=$work/data "$bin" serve > "$work/daemon.out" 2> "$work/daemon.err" &
daemon=$!
pids+=($daemon)
for _ in $(seq 100); do grep -q listening "$work/daemon.out" 2>/dev/null && break; sleep 0.05; done
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$router_port/x" -r 0-0 && break; sleep 0.05; done

curl -s -o /dev/null "http://127.0.0.1:$port/api/local/health"
echo "idle RSS: $(kb x VmRSS) KiB"

t0=$(now); curl -s -o /dev/null "http://127.0.0.1:$router_port/static/big.bin"; t1=$(now)
curl -s -o /dev/null "http://127.0.0.1:$port/static/big.bin"; t2=$(now)
echo "proxy ${mib} MiB: $(ms "$t1" "$t2") ms through the daemon, $(ms "$t0" "$t1") ms direct;" \
  "peak RSS $(kb x VmHWM) KiB"

size=$(stat -c %s "$work/theme.zip")
t0=$(now); curl -s -o "$work/copy.zip" "file://$work/theme.zip"; t1=$(now)
code=$(curl -s -o "$work/upload.json" -w '%{http_code}' -H 'Cookie: s=1' \
  -F "file=@$work/theme.zip" "http://127.0.0.1:$port/api/local/upload"); t2=$(now)
echo "upload of $size bytes: HTTP $code in $(ms "$t1" "$t2") ms; curl to disk $(ms "$t0" "$t1") ms;" \
  "peak RSS $(kb x VmHWM) KiB"
[ "$code" = 200 ] || { echo "upload answer: $(cat "$work/upload.json")"; exit 1; }
