#!/bin/sh
# Restarts the add-on's daemon after its executable was replaced (the running
# daemon keeps the old file): ends it and starts start.sh again in the
# background with the settings of settings.env and of this hook's own
# environment, never with what another process's environment says. Does
# nothing when no daemon runs: the framework starts the new executable the
# next time it starts the add-on.
# shellcheck source=packaging/hooks/common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"

pid=$(daemon_pids | head -n 1)
if [ -z "$pid" ]; then
  echo "守护进程未在运行，无需重启"
  exit 0
fi
stop_daemon >/dev/null
start_in_background
if new=$(wait_daemon); then
  echo "守护进程已重启 (pid $pid → $new)"
  exit 0
fi
echo "守护进程重启失败：新进程未出现" >&2
exit 1
