#!/usr/bin/env bash
# How long a theme switch takes compared with `cp -a` of the same static
# tree. A switch copies the theme's static tree into the web root, copies the
# firmware's appmarket back in and reloads; here the reload is a no-op and the
# entry page is a local server, so the figure is the file work.
#
#   bench/switch_copy.sh [build/vorel-theme] [files] [bytes-per-file]
set -euo pipefail
bin=${1:-build/vorel-theme}
files=${2:-4000}
size=${3:-16384}
bin=$(readlink -f "$bin")
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

make_tree() {  # dir
  mkdir -p "$1"
  python3 - "$1" "$files" "$size" <<'PY'
import os, sys
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    d = os.path.join(root, "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.js" % i), "wb") as f:
        f.write(os.urandom(size))
PY
}

mkdir -p "$work/www" "$work/store/bench/www"
echo stock > "$work/www/index.html"
make_tree "$work/www/static"
mkdir -p "$work/www/static/appmarket" && echo app > "$work/www/static/appmarket/a.js"
echo '{"name":"bench"}' > "$work/store/bench/theme.json"
echo theme > "$work/store/bench/www/index.html"
make_tree "$work/store/bench/www/static"

python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/www" > "$work/http.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  port=$(grep -o 'port [0-9]*' "$work/http.log" | awk '{print $2}') && [ -n "$port" ] && break
  sleep 0.1
done

export VOREL_THEME_ROOT=$work/store VOREL_THEME_WEBROOT=$work/www
export VOREL_THEME_WEBSERVER=/nonexistent VOREL_THEME_PROBE_URL=http://127.0.0.1:$port/
mb=$(du -sm "$work/store/bench/www/static" | cut -f1)
echo "theme static tree: $files files, ${mb} MB"

now() { date +%s.%N; }
best() {  # the smallest of the given times
  printf '%s\n' "$@" | sort -g | head -1
}

"$bin" use bench >/dev/null  # first switch: also takes the stock backup
cp_times=() use_times=()
for _ in 1 2 3; do
  rm -rf "$work/cp-copy"
  sync
  t0=$(now); cp -a "$work/store/bench/www/static" "$work/cp-copy"; t1=$(now)
  cp_times+=("$(echo "$t1 - $t0" | bc)")
  "$bin" disable >/dev/null
  sync
  t0=$(now); "$bin" use bench >/dev/null; t1=$(now)
  use_times+=("$(echo "$t1 - $t0" | bc)")
done
echo "cp -a of the theme's static tree:  best $(best "${cp_times[@]}") s"
echo "vorel-theme use (copy, swap, two probes, drop the old tree): best $(best "${use_times[@]}") s"
