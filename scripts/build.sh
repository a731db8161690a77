#!/usr/bin/env bash
# Configures and builds the release tree in build/ (the static executable,
# the unit tests), through ccache when it is installed. Extra arguments go to
# ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache_env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
ninja -C build "$@"
