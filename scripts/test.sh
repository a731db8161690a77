#!/usr/bin/env bash
# Checks the formatting, builds everything and runs every test, in four
# trees that each build only the test binaries they run (one per layer):
#   release   the executable and every test: unit tests, the end-to-end,
#             browser and playbook tests against the built executable;
#   aarch64   the cross build: the size and memory budget, the unit tests and
#             a short end-to-end smoke against the executable under qemu-user;
#   tsan      the thread sanitizer over the daemon's tests and the package
#             code's (the threads that unpack, the split);
#   sanitize  one clang tree with the address and undefined-behaviour
#             sanitizers: the unit tests, then short runs of the four fuzz
#             targets.
# Each stage prints how long it took, and all of them at the end. Names of
# stages as arguments run only those (scripts/test.sh tsan sanitize); the
# aarch64 stage's budget also measures the release tree's executable.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# Every tree compiles through ccache (scripts/ccache_env.sh sets `launcher`).
source scripts/ccache_env.sh

# stage NAME: ends the stage under way (printing its time) and starts NAME.
stage_name=""
stage_start=$SECONDS
stage_times=()
stage() {
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start))
    stage_times+=("$(printf '%-9s %4d s' "$stage_name" "$took")")
    echo "test.sh: stage $stage_name took $took s"
  fi
  stage_name=${1:-}
  stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "test.sh: stage $stage_name"
}
fuzz_tmp=""
finish() {
  local status=$?
  [ $status -eq 0 ] || echo "test.sh: stage $stage_name failed after $((SECONDS - stage_start)) s"
  [ -z "$fuzz_tmp" ] || rm -rf "$fuzz_tmp"
  printf 'test.sh: %s\n' "${stage_times[@]}" "total     $SECONDS s"
}
trap finish EXIT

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
format() {
  cxx_files | xargs -0 -r clang-format --dry-run -Werror ||
    { echo "test.sh: files above need clang-format -i" >&2; exit 1; }
}

# Every test against the release executable. CTest starts the longest tests
# first (their COST, tests/CMakeLists.txt), so the playbook and browser tests
# run beside the many short ones rather than after them.
release() {
  scripts/build.sh
  ctest --test-dir build -LE smoke --output-on-failure -j"$jobs"
}

# The aarch64 executable (Debian's cross compiler, arm64 libraries) and the
# unit tests built for it, run under qemu-user, then a few end-to-end tests
# (label smoke) against the aarch64 executable, which they start under qemu
# too. The router's budget comes between: both stripped executables within
# 2 MiB, the daemon's idle and peak memory within theirs; it exits 1 when any
# is over.
aarch64() {
  cmake -S . -B build-aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake "${launcher[@]}" >/dev/null
  ninja -C build-aarch64 vorel-theme unit_tests
  bench/size_and_memory.sh build/vorel-theme build-aarch64/vorel-theme
  ctest --test-dir build-aarch64 -L 'unit|smoke' --output-on-failure -j"$jobs"
}

# The thread sanitizer over the tests of the daemon (label daemon: the I/O
# thread and the workers hand connections to each other) and of the package
# code (label threads: the threads that unpack, the split).
tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_TSAN=ON \
    "${launcher[@]}" >/dev/null
  ninja -C build-tsan daemon_tests threads_tests
  ctest --test-dir build-tsan -L 'daemon|threads' --output-on-failure -j"$jobs"
}

# One clang tree with the address and undefined-behaviour sanitizers serves
# the unit tests and the fuzz targets (VOREL_FUZZ: every library instrumented
# for coverage too). Debug keeps the libraries' assertions; -O1 makes the
# fuzz runs several times quicker than -O0 and hides no sanitizer finding.
# No precompiled header here: clang's records the clone's own paths, so the
# test files that used it missed the cache in every new clone.
sanitize() {
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_CXX_COMPILER=clang++ -DVOREL_FUZZ=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
    "${launcher[@]}" >/dev/null
  ninja -C build-sanitize unit_tests package_fuzz inflate_fuzz split_fuzz request_fuzz
  ctest --test-dir build-sanitize -L unit --output-on-failure -j"$jobs"

  # Short fuzz runs of the package intake, of the tar.gz inflater (against
  # zlib), of its restart for the split (against decoding in order) and of the
  # daemon's request path over their seed corpora, fixed in runs and seed;
  # every seed is replayed first. New inputs go to a scratch
  # directory, not into the repository; memory-backed scratch space keeps it
  # quick where there is some.
  fuzz_tmp=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
  for target in package inflate request; do
    mkdir "$fuzz_tmp/$target"
    TMPDIR="$fuzz_tmp" build-sanitize/fuzz/${target}_fuzz -runs=20000 -seed=1 -max_len=65536 \
      "$fuzz_tmp/$target" fuzz/${target}_corpus
  done
  # The split's seeds inflate past its 4 MiB threshold, about a second each
  # under the sanitizers, and their mutants as much: each seed once, then
  # the corpus of the long campaign (grown with SPLIT_FUZZ_SMALL, inputs of
  # up to 16 KiB) once, then fixed runs grown from small inputs.
  mkdir "$fuzz_tmp/split"
  TMPDIR="$fuzz_tmp" build-sanitize/fuzz/split_fuzz -artifact_prefix="$fuzz_tmp/" fuzz/split_corpus/*
  SPLIT_FUZZ_SMALL=1 TMPDIR="$fuzz_tmp" build-sanitize/fuzz/split_fuzz -runs=0 -max_len=16384 \
    -artifact_prefix="$fuzz_tmp/" fuzz/split_small_corpus
  SPLIT_FUZZ_SMALL=1 TMPDIR="$fuzz_tmp" build-sanitize/fuzz/split_fuzz -runs=5000 -seed=1 \
    -len_control=0 -max_len=4096 -artifact_prefix="$fuzz_tmp/" "$fuzz_tmp/split"
}

all_stages=(format release aarch64 tsan sanitize)
[ $# -gt 0 ] || set -- "${all_stages[@]}"
for name in "$@"; do
  case " ${all_stages[*]} " in
    *" $name "*) ;;
    *) echo "test.sh: no stage $name (stages: ${all_stages[*]})" >&2; exit 2 ;;
  esac
done
for name in "$@"; do
  stage "$name"
  "$name"
done
stage
