#!/bin/sh
# Restarts the add-on's daemon after its executable was replaced (the running
# daemon keeps the old file): ends it and starts start.sh again in the
# background with the settings the old daemon ran with (APP_* and
# VOREL_THEME_* from its environment). Does nothing when no daemon runs: the
# framework starts the new executable the next time it starts the add-on.
# shellcheck source=packaging/hooks/common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"

pid=$(daemon_pids | head -n 1)
if [ -z "$pid" ]; then
  echo "守护进程未在运行，无需重启"
  exit 0
fi
settings=$(tr '\000' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -E '^(APP|VOREL_THEME)_[A-Z0-9_]*=')
stop_daemon >/dev/null
(
  while IFS= read -r setting; do
    # shellcheck disable=SC2163 # the line is NAME=value
    [ -n "$setting" ] && export "$setting"
  done <<SETTINGS
$settings
SETTINGS
  cd / || exit 1
  if command -v setsid >/dev/null 2>&1; then
    setsid "$addon_dir/hooks/start.sh" </dev/null >/dev/null 2>&1 &
  else
    nohup "$addon_dir/hooks/start.sh" </dev/null >/dev/null 2>&1 &
  fi
)
# The new daemon is up once it runs under its own command line.
tries=0
while [ $tries -lt 50 ]; do
  new=$(daemon_pids | head -n 1)
  if [ -n "$new" ]; then
    echo "守护进程已重启 (pid $pid → $new)"
    exit 0
  fi
  sleep 0.1 2>/dev/null || sleep 1
  tries=$((tries + 1))
done
echo "守护进程重启失败：新进程未出现" >&2
exit 1
