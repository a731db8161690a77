#!/usr/bin/env bash
# The router's budget: the stripped static executable of each architecture
# and the daemon's resident memory, idle and at its peak.
#   - stripped size of the x86_64 and the aarch64 executable (a stripped copy
#     of each; scripts/release.sh ships them stripped), against 2 MiB;
#   - the daemon's resident memory 0.5 s after it printed "listening on"
#     (no request yet), against 2 MiB;
#   - its peak resident memory (VmHWM) after a first page load and a 64 MiB
#     package uploaded through it into the store, against 4 MiB.
# Exits 1 when any figure is over its budget (the test command runs it), 0
# when all are within.
# Memory is measured on this machine's (x86_64) executable; the aarch64 one
# runs here only under qemu, whose figures are the emulator's.
#
#   bench/size_and_memory.sh [build/vorel-theme] [build-aarch64/vorel-theme] [MiB]
#
# scripts/build.sh makes the first; the second comes from the cross build
# (cmake -S . -B build-aarch64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake,
# as scripts/test.sh does). A missing executable is reported and skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
x86=${1:-build/vorel-theme}
arm=${2:-build-aarch64/vorel-theme}
mib=${3:-64}
budget=$((2 << 20))
idle_budget_kib=2048
peak_budget_kib=4096
over=0
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
source bench/daemon_support.sh

# stripped ARCH EXECUTABLE STRIP: prints the size of a stripped copy.
stripped() {
  if [ ! -x "$2" ]; then
    echo "$1: $2 is not built; skipped"
    return
  fi
  "$3" --strip-all -o "$work/$1" "$2"
  local n
  n=$(stat -c %s "$work/$1")
  awk -v a="$1" -v n="$n" -v b="$budget" 'BEGIN {
    printf "%s stripped: %d bytes (%.2f MiB), %s the 2 MiB budget\n", a, n, n / 1048576,
      n <= b ? "within" : "OVER" }'
  [ "$n" -le "$budget" ] || over=1
}

# verdict FIGURE BUDGET: "within" or "OVER".
verdict() {
  if [ "$1" -le "$2" ]; then echo within; else echo OVER; fi
}
stripped x86_64 "$x86" strip
stripped aarch64 "$arm" aarch64-linux-gnu-strip

[ -x "$x86" ] || exit "$over"
start_router 1
make_package "$work/theme.zip" "$mib"
start_daemon "$(readlink -f "$x86")"
sleep 0.5
idle=$(kb VmRSS)
idle_verdict=$(verdict "$idle" "$idle_budget_kib")
[ "$idle_verdict" = within ] || over=1
echo "daemon idle: $idle KiB resident, $idle_verdict the 2 MiB budget"
curl -s -o /dev/null "http://127.0.0.1:$port/" -H 'Accept-Encoding: gzip'
curl -s -o /dev/null "http://127.0.0.1:$port/"
code=$(curl -s -o "$work/upload.json" -w '%{http_code}' -H 'Cookie: s=1' \
  -F "file=@$work/theme.zip" "http://127.0.0.1:$port/api/local/upload")
[ "$code" = 200 ] || { echo "upload answer $code: $(cat "$work/upload.json")" >&2; exit 1; }
peak=$(kb VmHWM)
peak_verdict=$(verdict "$peak" "$peak_budget_kib")
[ "$peak_verdict" = within ] || over=1
echo "daemon peak: $peak KiB resident across page loads and a ${mib} MiB upload," \
  "$peak_verdict the 4 MiB budget; $(kb VmRSS) KiB after"
if [ "$over" -ne 0 ]; then
  echo "size_and_memory: over the router's budget" >&2
  exit 1
fi
