#!/bin/sh
# Starts the add-on's daemon in the background, through start.sh with the
# settings of settings.env, when none runs; for a router whose framework does
# not start the add-on (the boot line of the owner's guide) and for the fleet
# playbook on a new router. Returns once the daemon runs.
# shellcheck source=packaging/hooks/common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"

pid=$(daemon_pids | head -n 1)
if [ -n "$pid" ]; then
  echo "守护进程已在运行 (pid $pid)"
  exit 0
fi
start_in_background
if pid=$(wait_daemon); then
  echo "守护进程已启动 (pid $pid)"
  exit 0
fi
echo "守护进程启动失败：进程未出现（查看 $settings_file 中的设置，或在前台运行 hooks/start.sh 查看原因）" >&2
exit 1
