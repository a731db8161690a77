#!/usr/bin/env bash
# Times extract on a 64 MiB ZIP package (many small files, a few large ones)
# against `unzip -q` on the same file, both writing to the same file system.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOREL_TESTS=OFF -DVOREL_BENCH=ON >/dev/null
ninja -C build-bench extract_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_zip_package.py "$work/pkg.zip" 64
build-bench/bench/extract_bench "$work/pkg.zip" "$work" 3
TIMEFORMAT=%R
for i in 1 2 3; do
  rm -rf "$work/unzip" && mkdir "$work/unzip"
  { time unzip -q "$work/pkg.zip" -d "$work/unzip"; } 2>>"$work/unzip-times"
done
echo "unzip -q $(sort -n "$work/unzip-times" | head -1) s (best of 3)"
