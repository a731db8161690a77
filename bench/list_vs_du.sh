#!/usr/bin/env bash
# How long `vorel-theme list --json` takes compared with `du -sb` of the same
# theme store. Both walk every file of every theme (list also reads each
# manifest); the store is read a few times first, so the cache is hot. The
# two commands run side by side in alternating rounds, each round timing a
# batch of runs, and the best round of each is compared.
#
#   bench/list_vs_du.sh [build/vorel-theme] [themes] [files-per-theme] [rounds]
set -euo pipefail
bin=${1:-build/vorel-theme}
themes=${2:-50}
files=${3:-1000}
rounds=${4:-7}
batch=10
bin=$(readlink -f "$bin")
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

python3 - "$work/store" "$themes" "$files" <<'PY'
import json, os, sys
root, themes, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for t in range(themes):
    name = "theme%02d" % t
    www = os.path.join(root, name, "www")
    os.makedirs(os.path.join(www, "static"))
    with open(os.path.join(root, name, "theme.json"), "w") as f:
        json.dump({"name": name, "label": "Theme %d" % t, "version": "1.0"}, f)
    with open(os.path.join(www, "index.html"), "w") as f:
        f.write("<!DOCTYPE html><title>%s</title>\n" % name)
    for i in range(files - 2):
        d = os.path.join(www, "static", "d%02d" % (i % 25))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%04d.js" % i), "wb") as f:
            f.write(b"x" * (100 + (i * 37) % 3000))
PY

export VOREL_THEME_ROOT=$work/store VOREL_THEME_WEBROOT=$work/www
export VOREL_THEME_WEBSERVER=/nonexistent
echo "store: $themes themes of $files files, $(du -sb "$work/store" | cut -f1) bytes"
for _ in 1 2 3; do "$bin" list --json >/dev/null; du -sb "$work/store" >/dev/null; done

# Wall time suffers from whatever else runs on the machine; the CPU time
# (user + system) of the runs much less, so both are shown and the ratio is
# taken from the CPU time.
TIMEFORMAT='%R %U %S'
batch() {  # command...: "wall cpu" milliseconds for $batch runs
  local t
  t=$({ time (for _ in $(seq "$batch"); do "$@" >/dev/null; done) ; } 2>&1)
  echo "$t" | awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}'
}
list_wall=999999 list_cpu=999999 du_wall=999999 du_cpu=999999
for _ in $(seq "$rounds"); do
  read -r w c < <(batch "$bin" list --json)
  [ "$w" -lt "$list_wall" ] && list_wall=$w
  [ "$c" -lt "$list_cpu" ] && list_cpu=$c
  read -r w c < <(batch du -sb "$work/store")
  [ "$w" -lt "$du_wall" ] && du_wall=$w
  [ "$c" -lt "$du_cpu" ] && du_cpu=$c
done
per_run() { echo "scale=1; $1 / $batch" | bc; }
echo "vorel-theme list --json: best $(per_run "$list_cpu") ms CPU, $(per_run "$list_wall") ms wall a run"
echo "du -sb:                  best $(per_run "$du_cpu") ms CPU, $(per_run "$du_wall") ms wall a run"
echo "list / du (CPU): $(echo "scale=2; $list_cpu / $du_cpu" | bc)"
