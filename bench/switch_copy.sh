#!/usr/bin/env bash
# How long a theme switch takes compared with `cp -a` of the same static tree
# into the same file system. A switch copies the theme's static tree into the
# web root, carries the firmware's appmarket in, renames the new entries into
# place, reloads, probes and drops the previous tree; here the reload is a
# no-op and the entry page is a local server, so the figure is the file work
# (with the fsyncs that make the switch survive a power cut).
#
#   bench/switch_copy.sh [build/vorel-theme] [files] [bytes-per-file]
#
# WEBROOT_ON and STORE_ON name directories under which the web root and the
# theme store are made (default: both in one temporary directory on the disk
# that holds $TMPDIR). On the router the web root is a tmpfs and the store is
# on flash, so WEBROOT_ON=/dev/shm is the case that matters most:
#
#   WEBROOT_ON=/dev/shm bench/switch_copy.sh
#   WEBROOT_ON=/dev/shm STORE_ON=/dev/shm bench/switch_copy.sh
set -euo pipefail
bin=${1:-build/vorel-theme}
files=${2:-4000}
size=${3:-16384}
bin=$(readlink -f "$bin")
work=$(mktemp -d)
web_work=$(mktemp -d -p "${WEBROOT_ON:-$work}")
store_work=$(mktemp -d -p "${STORE_ON:-$work}")
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$web_work" "$store_work" "$work"
}
trap cleanup EXIT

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

www=$web_work/www store=$store_work/store
mkdir -p "$www" "$store/bench/www"
echo stock > "$www/index.html"
make_tree "$www/static"
mkdir -p "$www/static/appmarket" && echo app > "$www/static/appmarket/a.js"
echo '{"name":"bench"}' > "$store/bench/theme.json"
echo theme > "$store/bench/www/index.html"
make_tree "$store/bench/www/static"

python3 -m http.server 0 --bind 127.0.0.1 --directory "$www" > "$work/http.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  port=$(grep -o 'port [0-9]*' "$work/http.log" | awk '{print $2}') && [ -n "$port" ] && break
  sleep 0.1
done

export VOREL_THEME_ROOT=$store VOREL_THEME_WEBROOT=$www
export VOREL_THEME_WEBSERVER=/nonexistent VOREL_THEME_PROBE_URL=http://127.0.0.1:$port/
mb=$(du -sm "$store/bench/www/static" | cut -f1)
echo "theme static tree: $files files, ${mb} MB"
echo "web root on $(stat -f -c %T "$www"), store on $(stat -f -c %T "$store")"

now() { date +%s.%N; }
best() {  # the smallest of the given times
  printf '%s\n' "$@" | sort -g | head -1
}

"$bin" use bench >/dev/null  # first switch: also takes the stock backup
cp_times=() cp_sync_times=() use_times=()
for _ in 1 2 3 4 5; do
  rm -rf "$web_work/cp-copy"
  sync
  t0=$(now); cp -a "$store/bench/www/static" "$web_work/cp-copy"; t1=$(now)
  cp_times+=("$(echo "$t1 - $t0" | bc)")
  # The file work of a switch by hand: copy in, drop the tree it replaces,
  # and make it durable.
  sync
  t0=$(now)
  cp -a "$store/bench/www/static" "$web_work/cp-new" && rm -rf "$web_work/cp-copy" &&
    sync -f "$web_work"
  t1=$(now)
  cp_sync_times+=("$(echo "$t1 - $t0" | bc)")
  rm -rf "$web_work/cp-new"
  "$bin" disable >/dev/null
  sync
  t0=$(now); "$bin" use bench >/dev/null; t1=$(now)
  use_times+=("$(echo "$t1 - $t0" | bc)")
done
cp_best=$(best "${cp_times[@]}") use_best=$(best "${use_times[@]}")
cp_sync_best=$(best "${cp_sync_times[@]}")
echo "cp -a of the theme's static tree into the web root's file system: best $cp_best s"
echo "cp -a, rm -rf of the tree it replaces, sync -f of the file system: best $cp_sync_best s"
echo "vorel-theme use (copy, swap, two probes, drop the old tree): best $use_best s"
echo "ratio: $(echo "scale=2; $use_best / $cp_best" | bc)" \
  "($(echo "scale=2; $use_best / $cp_sync_best" | bc) against copy, drop and sync by hand)"
