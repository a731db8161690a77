#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the
# release builds need (with the arm64 architecture added for the aarch64 cross
# build), and the browser tests' npm packages. Idempotent: quick when all is
# present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config binutils file ccache
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libminizip-dev zlib1g-dev libdeflate-dev
  # unit tests, sanitizers, fuzzing, formatting
  libgtest-dev libgmock-dev clang libclang-rt-14-dev clang-format
  # the sandbox router, end-to-end tests and benchmarks
  nginx-light python3 curl unzip iproute2 procps
  # the fleet playbook's test
  ansible-core
  # browser tests
  chromium fonts-wqy-zenhei
  # the aarch64 cross build, its unit tests under qemu, and release archives
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
  libboost-url1.81-dev:arm64 libminizip-dev:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 git tar gzip
)
# Debian 12's own Node.js (18) and npm, unless the machine has a Node already.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
new_arch=""
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "adding the arm64 architecture (aarch64 libraries for the cross build)"
  $sudo dpkg --add-architecture arm64
  new_arch=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$new_arch" ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The pinned playwright-core, also when an older or newer one is installed.
browser=tests/browser
if [ -f $browser/package.json ]; then
  want=$(node -p "require('./$browser/package-lock.json').packages['node_modules/playwright-core'].version")
  have=$(node -p "require('./$browser/node_modules/playwright-core/package.json').version" 2>/dev/null || true)
  if [ "$want" != "$have" ]; then
    (cd $browser && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
