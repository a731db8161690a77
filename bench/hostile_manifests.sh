#!/usr/bin/env bash
# Peak memory with hostile manifests in the way: a store holding a theme
# whose theme.json is 40 MiB, and a package whose theme.json carries a
# 200 MiB description (it packs to a few hundred KB). Each command's peak
# resident memory comes from /usr/bin/time -v; the daemon's from VmHWM after
# catalogue requests. The budget is 16 MiB for each.
#
#   bench/hostile_manifests.sh [build/vorel-theme]
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(readlink -f "${1:-build/vorel-theme}")
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
source bench/daemon_support.sh

mkdir -p "$work/store/huge/www/static" "$work/www/static"
echo stock >"$work/www/index.html"
echo '<html>huge</html>' >"$work/store/huge/www/index.html"
python3 - "$work/store/huge/theme.json" "$work/evil.zip" <<'PY'
import sys, zipfile
with open(sys.argv[1], "w") as f:
    f.write('{"name":"huge","description":"' + "x" * (40 << 20) + '"}')
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("theme.json", '{"name":"evil","description":"' + "x" * (200 << 20) + '"}')
    z.writestr("www/index.html", "<html>evil</html>")
    z.writestr("www/static/", "")
PY
echo "package: $(stat -c %s "$work/evil.zip") bytes; stored theme.json: $(stat -c %s "$work/store/huge/theme.json") bytes"

dead=$(free_port)
export VOREL_THEME_ROOT=$work/store VOREL_THEME_WEBROOT=$work/www \
  VOREL_THEME_PROBE_URL=http://127.0.0.1:$dead/ VOREL_THEME_WEBSERVER=/nonexistent
peak() {
  local label=$1
  shift
  /usr/bin/time -v "$exe" "$@" >"$work/out" 2>"$work/time" || true
  local kib
  kib=$(awk -F': ' '/Maximum resident set size/{print $2}' "$work/time")
  printf '%-22s %6d KiB peak, %s the 16 MiB budget; %s\n' "$label" "$kib" \
    "$([ "$kib" -le 16384 ] && echo within || echo OVER)" \
    "$(head -c 120 "$work/out" | tr '\n' ' ')$(grep -v '^\s' "$work/time" | head -c 120 | tr '\n' ' ')"
}
peak "install evil.zip" install "$work/evil.zip"
peak "list" list
peak "show --json" show --json
peak "status --json" status --json

start_router 0
unset VOREL_THEME_ROOT VOREL_THEME_WEBROOT VOREL_THEME_PROBE_URL VOREL_THEME_WEBSERVER
start_daemon "$exe"
for _ in 1 2 3; do curl -s -o /dev/null "http://127.0.0.1:$port/api/local/themes"; done
curl -s "http://127.0.0.1:$port/api/local/themes" | head -c 200
echo
echo "daemon: $(kb VmHWM) KiB peak after catalogue requests," \
  "$([ "$(kb VmHWM)" -le 16384 ] && echo within || echo OVER) the 16 MiB budget"
