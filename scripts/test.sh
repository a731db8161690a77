#!/usr/bin/env bash
# Checks the formatting, builds everything and runs every test: unit tests in
# the release build and in an address/undefined-behaviour sanitizer build,
# the end-to-end and browser tests against the built executable, the aarch64
# cross build with its unit and end-to-end tests under qemu-user, the size and
# memory budget, the daemon's tests under the thread sanitizer, and short runs
# of the four fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# Every tree compiles through ccache (scripts/ccache_env.sh sets `launcher`).
source scripts/ccache_env.sh

# Formatting first, as it is quick: every C++ file under src/, fuzz/ and
# bench/ (the tracked ones, in a git checkout) must be as clang-format writes
# it with the repository's .clang-format.
cxx_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- 'src/*.cpp' 'src/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h'
  else
    find src fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}
cxx_files | xargs -0 -r clang-format --dry-run -Werror ||
  { echo "test.sh: files above need clang-format -i" >&2; exit 1; }

scripts/build.sh
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOREL_SANITIZE=ON \
  "${launcher[@]}" >/dev/null
ninja -C build-asan unit_tests
ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"

# The aarch64 executable (Debian's cross compiler, arm64 libraries) and the
# unit tests built for it, run under qemu-user, then the end-to-end tests
# against the aarch64 executable, which they start under qemu too.
cmake -S . -B build-aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake "${launcher[@]}" >/dev/null
ninja -C build-aarch64 vorel-theme unit_tests
ctest --test-dir build-aarch64 -L 'unit|e2e' --output-on-failure -j"$jobs"

# The router's budget: both stripped executables within 2 MiB, the daemon's
# idle and peak memory within theirs; exits 1 when any is over.
bench/size_and_memory.sh build/vorel-theme build-aarch64/vorel-theme

# The daemon's tests once more under the thread sanitizer: the I/O thread and
# the workers hand connections to each other.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_TSAN=ON \
  "${launcher[@]}" >/dev/null
ninja -C build-tsan daemon_tests
ctest --test-dir build-tsan -L daemon --output-on-failure -j"$jobs"

# Short fuzz runs of the package intake, of the tar.gz inflater (against
# zlib), of its restart for the split (against decoding in order) and of the
# daemon's request path over their seed corpora, fixed in runs and seed;
# every seed is replayed first. New inputs go to a scratch
# directory, not into the repository; memory-backed scratch space keeps it
# quick where there is some.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DVOREL_FUZZ=ON -DVOREL_TESTS=OFF "${launcher[@]}" >/dev/null
ninja -C build-fuzz package_fuzz inflate_fuzz split_fuzz request_fuzz
fuzz_tmp=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$fuzz_tmp"' EXIT
for target in package inflate request; do
  mkdir "$fuzz_tmp/$target"
  TMPDIR="$fuzz_tmp" build-fuzz/fuzz/${target}_fuzz -runs=20000 -seed=1 -max_len=65536 \
    "$fuzz_tmp/$target" fuzz/${target}_corpus
done
# The split's seeds inflate past its 4 MiB threshold, about a second each
# under the sanitizers, and their mutants as much: each seed once, then
# fixed runs grown from small inputs.
mkdir "$fuzz_tmp/split"
TMPDIR="$fuzz_tmp" build-fuzz/fuzz/split_fuzz -artifact_prefix="$fuzz_tmp/" fuzz/split_corpus/*
SPLIT_FUZZ_SMALL=1 TMPDIR="$fuzz_tmp" build-fuzz/fuzz/split_fuzz -runs=5000 -seed=1 -len_control=0 \
  -max_len=4096 -artifact_prefix="$fuzz_tmp/" "$fuzz_tmp/split"
