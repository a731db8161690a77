#!/usr/bin/env bash
# The local demo: installs what is missing, builds, starts a sandbox router
# (a real nginx serving a sample router web root, with a firmware stand-in
# behind /Action/) holding two sample themes, starts the switcher daemon
# against it, and prints where to look. Ctrl-C stops everything it started.
#
# The daemon listens on APP_LISTEN_ADDR:APP_PORT_WEB, by default
# 127.0.0.1:5022; set either in the environment to change it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scripts/setup.sh
scripts/build.sh vorel-theme
exe=$repo/build/vorel-theme
listen_addr=${APP_LISTEN_ADDR:-127.0.0.1}
port=${APP_PORT_WEB:-5022}

packages=$repo/.demo/packages
python3 tools/sandbox/pack_themes.py "$packages" >/dev/null
python3 tools/sandbox/pack_themes.py --skins "$packages" >/dev/null

run=$(mktemp -d -t vorel-demo-XXXXXX)
sandbox_pid=""
serve_pid=""
cleanup() {
  trap - INT TERM EXIT
  set +e  # a killed child's exit status must not end the clean-up early
  for pid in $serve_pid $sandbox_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$run"
  echo
  echo "demo stopped"
}
trap cleanup INT TERM EXIT

# The sandbox runs until it is signalled and removes its directory then.
python3 tools/sandbox/sandbox.py run --exe "$exe" --seed aurora paper >"$run/sandbox.out" 2>&1 &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^ready$' "$run/sandbox.out" && break
  kill -0 "$sandbox_pid" 2>/dev/null || { cat "$run/sandbox.out"; exit 1; }
  sleep 0.1
done
grep -q '^ready$' "$run/sandbox.out" || { cat "$run/sandbox.out"; exit 1; }
router=$(sed -n 's/^router  //p' "$run/sandbox.out")
login=$(sed -n 's/^login   //p' "$run/sandbox.out")
cli=$(sed -n 's/^cli     //p' "$run/sandbox.out")
# VOREL_THEME_* and APP_DATA_DIR of the sandbox.
eval "$(grep '^export ' "$run/sandbox.out")"

APP_LISTEN_ADDR=$listen_addr APP_PORT_WEB=$port "$exe" serve >"$run/serve.out" 2>"$run/serve.err" &
serve_pid=$!
for _ in $(seq 50); do
  grep -q '^listening on ' "$run/serve.out" && break
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done

echo
echo "vorel-theme demo"
echo
if grep -q '^listening on ' "$run/serve.out"; then
  echo "  switcher page   http://$listen_addr:$port/"
else
  serve_pid=""
  echo "  switcher page   not available: the daemon did not start:"
  sed 's/^/                  /' "$run/serve.err"
  echo "                  Switch from the command line instead, for example:"
  echo "                    $cli use aurora"
  echo "                    $cli use paper"
  echo "                    $cli disable"
fi
echo "  router UI       $router"
echo "  router login    $login"
echo "  sample packages $packages"
echo "  command line    $cli <command>   (this sandbox's settings)"
echo
if [ -n "$serve_pid" ]; then
  echo "Installed: aurora and paper. Log in on the switcher page and switch; upload"
  echo "sakura.vtheme from the sample packages to add a third theme."
else
  echo "Installed: aurora and paper."
fi
echo "Press Ctrl-C to stop."

while kill -0 "$sandbox_pid" 2>/dev/null; do
  wait "$sandbox_pid" || true
done
