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

now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
source "$(dirname "$0")/daemon_support.sh"

start_router "$mib"
make_package "$work/theme.zip" "$mib"
start_daemon "$bin"

curl -s -o /dev/null "http://127.0.0.1:$port/api/local/health"
echo "idle RSS: $(kb VmRSS) KiB"

t0=$(now); curl -s -o /dev/null "http://127.0.0.1:$router_port/static/big.bin"; t1=$(now)
curl -s -o /dev/null "http://127.0.0.1:$port/static/big.bin"; t2=$(now)
echo "proxy ${mib} MiB: $(ms "$t1" "$t2") ms through the daemon, $(ms "$t0" "$t1") ms direct;" \
  "peak RSS $(kb VmHWM) KiB"

size=$(stat -c %s "$work/theme.zip")
t0=$(now); curl -s -o "$work/copy.zip" "file://$work/theme.zip"; t1=$(now)
code=$(curl -s -o "$work/upload.json" -w '%{http_code}' -H 'Cookie: s=1' \
  -F "file=@$work/theme.zip" "http://127.0.0.1:$port/api/local/upload"); t2=$(now)
echo "upload of $size bytes: HTTP $code in $(ms "$t1" "$t2") ms; curl to disk $(ms "$t0" "$t1") ms;" \
  "peak RSS $(kb VmHWM) KiB"
[ "$code" = 200 ] || { echo "upload answer: $(cat "$work/upload.json")"; exit 1; }
