#!/usr/bin/env bash
# Builds everything and runs every test: unit tests in the release build and
# in an address/undefined-behaviour sanitizer build, then the end-to-end and
# browser tests against the built executable.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOREL_SANITIZE=ON >/dev/null
ninja -C build-asan unit_tests
ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"
