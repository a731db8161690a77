#!/usr/bin/env bash
# Configures and builds the release tree in build/ (the static executable,
# the unit tests). Extra arguments go to ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build "$@"
