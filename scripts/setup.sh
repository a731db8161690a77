#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need,
# and the browser tests' npm packages. Idempotent: quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config binutils file
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libminizip-dev zlib1g-dev
  # unit tests, sanitizers, fuzzing, formatting
  libgtest-dev libgmock-dev clang libclang-rt-14-dev clang-format
  # the sandbox router, end-to-end tests and benchmarks
  nginx-light python3 curl unzip iproute2 procps
  # the fleet playbook's test
  ansible-core
  # browser tests
  chromium fonts-wqy-zenhei
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f tests/browser/package.json ] && [ ! -d tests/browser/node_modules/playwright-core ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi
