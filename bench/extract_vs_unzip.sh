#!/usr/bin/env bash
# Package intake against the tools an owner would use by hand, on the same
# theme as a 64 MiB ZIP and a tar.gz (2,000 files, 127 MiB unpacked, made
# by bench/make_packages.py, the same bytes every time):
#   - upload + install through the daemon (curl to /api/local/upload), and
#     `vorel-theme install` from the command line, each flushed to disk
#     before the theme is published;
#   - against `unzip -q -o` and `tar xzf` into a fresh directory, alone and
#     followed by `sync -f`;
# in interleaved pairs (ours, then the tool, PAIRS times, after a `sync`
# each), printing the medians and their ratios, and the daemon's peak
# resident memory (budget 4 MiB).
#
#   bench/extract_vs_unzip.sh [build/vorel-theme] [PAIRS]
#
# An aarch64 executable runs under qemu-aarch64 when given
# (QEMU=qemu-aarch64-static bench/extract_vs_unzip.sh build-aarch64/vorel-theme):
# a sanity ratio only, the emulator's speed is not the router's.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(readlink -f "${1:-build/vorel-theme}")
pairs=${2:-5}
qemu=${QEMU:-}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
source bench/daemon_support.sh

python3 bench/make_packages.py "$work/pkg" >/dev/null
start_router 1
if [ -n "$qemu" ]; then
  printf '#!/bin/sh\nexec %s %s "$@"\n' "$(command -v "$qemu")" "$bin" >"$work/vt"
  chmod +x "$work/vt"
  bin=$work/vt
fi
start_daemon "$bin"

now() { date +%s%N; }
# run NAME COMMAND...: times one run after a sync, appends seconds to NAME.
run() {
  local name=$1 t0 t1
  shift
  sync
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$(((t1 - t0) / 1000))" >>"$work/$name"
}
median() { sort -n "$work/$1" | awk '{a[NR] = $1} END {printf "%.3f", a[int((NR + 1) / 2)] / 1e6}'; }

clear_store() { rm -rf "$work/store/bench"; }
daemon_upload() {
  local code
  code=$(curl -s -o "$work/answer" -w '%{http_code}' -H 'Cookie: s=1' \
    -F "file=@$1" "http://127.0.0.1:$port/api/local/upload")
  [ "$code" = 200 ] && grep -q '"code":0' "$work/answer" ||
    { echo "upload answer $code: $(cat "$work/answer")" >&2; return 1; }
}
cli_install() {
  VOREL_THEME_ROOT=$work/store VOREL_THEME_WEBROOT=$work/www VOREL_THEME_WEBSERVER=/nonexistent \
    VOREL_THEME_PROBE_URL=http://127.0.0.1:$router_port/ "$bin" install "$1"
}
fresh() { rm -rf "$work/out" && mkdir "$work/out"; }
unzip_to() { unzip -q -o "$work/pkg.zip" -d "$work/out"; }
untar_to() { tar xzf "$work/pkg.tar.gz" -C "$work/out"; }

for _ in $(seq "$pairs"); do
  clear_store; run daemon-zip daemon_upload "$work/pkg.zip"
  fresh; run unzip unzip_to
  clear_store; run cli-zip cli_install "$work/pkg.zip"
  fresh; run unzip-sync sh -c "unzip -q -o '$work/pkg.zip' -d '$work/out' && sync -f '$work/out'"
  clear_store; run daemon-tgz daemon_upload "$work/pkg.tar.gz"
  fresh; run tar untar_to
  clear_store; run cli-tgz cli_install "$work/pkg.tar.gz"
  fresh; run tar-sync sh -c "tar xzf '$work/pkg.tar.gz' -C '$work/out' && sync -f '$work/out'"
done
clear_store

ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN {printf "%.2f", a / b}'; }
echo "packages: zip $(stat -c %s "$work/pkg.zip") bytes, tar.gz $(stat -c %s "$work/pkg.tar.gz") bytes;" \
  "medians of $pairs interleaved runs, seconds"
printf '%-28s %8s %8s %8s %10s %10s\n' "" ours tool "+sync -f" "ours/tool" "ours/+sync"
printf '%-28s %8s %8s %8s %10s %10s\n' "zip, daemon upload+install" "$(median daemon-zip)" \
  "$(median unzip)" "$(median unzip-sync)" "$(ratio daemon-zip unzip)" "$(ratio daemon-zip unzip-sync)"
printf '%-28s %8s %8s %8s %10s %10s\n' "zip, CLI install" "$(median cli-zip)" \
  "$(median unzip)" "$(median unzip-sync)" "$(ratio cli-zip unzip)" "$(ratio cli-zip unzip-sync)"
printf '%-28s %8s %8s %8s %10s %10s\n' "tar.gz, daemon upload+install" "$(median daemon-tgz)" \
  "$(median tar)" "$(median tar-sync)" "$(ratio daemon-tgz tar)" "$(ratio daemon-tgz tar-sync)"
printf '%-28s %8s %8s %8s %10s %10s\n' "tar.gz, CLI install" "$(median cli-tgz)" \
  "$(median tar)" "$(median tar-sync)" "$(ratio cli-tgz tar)" "$(ratio cli-tgz tar-sync)"
echo "goals: zip <= 0.80 x unzip -q -o, tar.gz <= 1.00 x tar xzf (ours flushed, the tools not)"
if [ -z "$qemu" ]; then
  peak=$(kb VmHWM)
  echo "daemon peak: $peak KiB resident over the $((2 * pairs)) uploads;" \
    "$([ "$peak" -le 4096 ] && echo within || echo OVER) the 4 MiB budget"
fi
