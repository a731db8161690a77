#!/usr/bin/env bash
# Release archives for routers. Builds the committed HEAD, exported into a
# scratch directory (so nothing of the work tree's builds or edits gets in),
# as stripped static executables for x86_64 and aarch64, and writes to dist/:
#
#   vorel-theme-<version>-linux-<arch>.tar.gz   the executable, hooks/,
#                                               the sample skins as packages
#                                               (samples/), INSTALL,
#                                               INSTALL.zh.md and
#                                               settings.env.example
#   SHA256SUMS
#
# The version is what the built executable prints for `vorel-theme version`
# (CMakeLists' project VERSION). Two runs from the same commit give the same
# bytes: time stamps are the commit's time (SOURCE_DATE_EPOCH), build paths
# are mapped away, archive members are sorted with owner 0 and fixed modes,
# and gzip stores no name or time.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

[ "$(uname -m)" = x86_64 ] || fail "builds on an x86_64 machine only (this one is $(uname -m))"
[ -z "$(git status --porcelain)" ] ||
  fail "the work tree has changes; a release is built from a commit: commit or stash them first"
scripts/setup.sh

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
work=$(mktemp -d -t vorel-release-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/dist"
git archive --format=tar HEAD | tar -x -C "$work/src"

# build ARCH [CMAKE ARGS...]: configures and builds the executable in
# $work/build-ARCH and strips it.
build() {
  local arch=$1 dir=$work/build-$1
  shift
  cmake -S "$work/src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOREL_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work/=" "$@" >/dev/null
  nice ninja -C "$dir" vorel-theme
  local strip
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/CMakeCache.txt")
  "$strip" --strip-all "$dir/vorel-theme"
  file -b "$dir/vorel-theme" | grep -q "statically linked" || fail "$arch: the executable is not static"
}
build x86_64
build aarch64 --toolchain "$work/src/cmake/aarch64-linux-gnu.cmake"

version=$("$work/build-x86_64/vorel-theme" version)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "unexpected version from the executable: $version"
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64 || true)
if [ -n "$qemu" ]; then
  arm_version=$("$qemu" "$work/build-aarch64/vorel-theme" version)
  [ "$arm_version" = "$version" ] || fail "aarch64 executable says version $arm_version, x86_64 $version"
fi

# The sample skins as packages, the same for both architectures (the packer
# writes fixed time stamps and sorted entries). Skins restyle the router's own
# UI, so they work on every router; the full-replacement themes of
# examples/themes are mock-ups for the sandbox and are not shipped.
python3 "$work/src/tools/sandbox/pack_themes.py" --skins "$work/samples" >/dev/null

# pack ARCH: the archive of one architecture.
pack() {
  local arch=$1 name=vorel-theme-$version-linux-$1
  local top=$work/pack/$name
  mkdir -p "$top/hooks" "$top/samples"
  install -m 0755 "$work/build-$arch/vorel-theme" "$top/vorel-theme"
  # The hooks are run; common.sh is only sourced by them.
  install -m 0755 "$work/src/packaging/hooks/"*.sh "$top/hooks/"
  chmod 0644 "$top/hooks/common.sh"
  # The settings' example only: an upgrade unpacked over the add-on keeps the
  # owner's settings.env.
  install -m 0644 "$work/src/packaging/settings.env.example" "$top/settings.env.example"
  install -m 0644 "$work/samples/"*.vtheme "$top/samples/"
  local guide
  for guide in INSTALL INSTALL.zh.md; do
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" "$work/src/packaging/$guide" >"$top/$guide"
    chmod 0644 "$top/$guide"
  done
  chmod 0755 "$top" "$top/hooks" "$top/samples"
  tar -C "$work/pack" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9n >"$work/dist/$name.tar.gz"
}
pack x86_64
pack aarch64
(cd "$work/dist" && sha256sum -- *.tar.gz >SHA256SUMS)

rm -rf "$repo/dist"
mv "$work/dist" "$repo/dist"
echo "dist/ (version $version, commit $(git rev-parse --short HEAD)):"
(cd "$repo/dist" && ls -l -- * | awk '{print "  " $5 "\t" $9}' && sed 's/^/  /' SHA256SUMS)
