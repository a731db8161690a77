#!/usr/bin/env bash
# CPU time of refusing a decompression bomb: a tar.gz whose one entry
# declares far more than the 256 MiB the intake takes. Two packages, each a
# gzip member holding the tar header and then members of compressed zeros,
# as many bytes as the header declares: 8 MiB declaring 8 GiB and 64 MiB
# declaring 64 GiB. Both `check` and `install` (into a scratch store) must
# refuse them by the declared size; the figures are user+system seconds
# from /usr/bin/time, the best of three runs.
#
#   bench/intake_bomb.sh [build/vorel-theme]
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(readlink -f "${1:-build/vorel-theme}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import gzip, sys, tarfile, zlib

work = sys.argv[1]
chunk_bytes = 64 << 20
# One gzip member of 64 MiB of zeros (about 64 KiB); members read as one
# stream, so repeating it costs nothing to build.
packer = zlib.compressobj(9, zlib.DEFLATED, 31)
chunk = packer.compress(bytes(chunk_bytes)) + packer.flush()
for name, chunks in (("bomb-8g.tar.gz", 128), ("bomb-64g.tar.gz", 1024)):
    info = tarfile.TarInfo("www/static/zeros.bin")
    info.size = chunks * chunk_bytes
    header = info.tobuf(format=tarfile.GNU_FORMAT)  # base-256 size field
    with open(f"{work}/{name}", "wb") as f:
        f.write(gzip.compress(header, mtime=0))
        for _ in range(chunks):
            f.write(chunk)
PY

export VOREL_THEME_PROBE_URL=http://127.0.0.1:9/ VOREL_THEME_WEBSERVER=/nonexistent
mkdir -p "$work/store" "$work/www"
cpu() {
  local best="" t
  for _ in 1 2 3; do
    /usr/bin/time -f '%U %S' -o "$work/time" "$exe" "$@" >"$work/out" 2>&1 || true
    t=$(tail -1 "$work/time" | awk '{printf "%.2f", $1 + $2}')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
  done
  echo "$best"
}
for pkg in bomb-8g.tar.gz bomb-64g.tar.gz; do
  size=$(stat -c %s "$work/$pkg")
  c=$(cpu check "$work/$pkg")
  c_out=$(head -c 200 "$work/out" | tr '\n' ' ')
  i=$(cpu install --theme-root "$work/store" --webroot "$work/www" "$work/$pkg")
  i_out=$(head -c 200 "$work/out" | tr '\n' ' ')
  printf '%-16s %9d bytes  check %6s s CPU  install %6s s CPU\n' "$pkg" "$size" "$c" "$i"
  printf '  check:   %s\n  install: %s\n' "$c_out" "$i_out"
done
