# Shared by the hooks (sourced, not run): where the add-on lives, and how to
# find and stop its daemon.
#
# Every hook first resolves its own real path, so that a hook reached through
# a link (ln -s /etc/mnt/vorel-theme/hooks/boot.sh /etc/...) still finds the
# executable one directory above the real hooks/ directory.

# The add-on's directory and executable, from the real path of the hook ($0
# of the hook that sources this file).
hook_path=$(readlink -f "$0") || exit 127
addon_dir=$(dirname "$(dirname "$hook_path")")
vorel_theme="$addon_dir/vorel-theme"

# daemon_pids: the process ids of this add-on's daemon, one a line. start.sh
# starts it as exactly "<addon_dir>/vorel-theme serve", so its command line
# names it whatever became of the file since (an upgrade renames a new one
# over it), and a daemon of another copy elsewhere is never taken for it.
daemon_pids() {
  want=$(printf '%s\001serve\001' "$vorel_theme")
  for proc in /proc/[0-9]*; do
    args=$(tr '\000' '\001' 2>/dev/null <"$proc/cmdline") || continue
    [ "$args" = "$want" ] && echo "${proc#/proc/}"
  done
  return 0
}

# stop_daemon: ends this add-on's daemon (SIGTERM, SIGKILL after 5 s) and
# prints the ids it ended.
stop_daemon() {
  pids=$(daemon_pids)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086 # one id a word
  kill $pids 2>/dev/null
  tries=0
  while [ $tries -lt 50 ]; do
    left=""
    for pid in $pids; do
      [ -d "/proc/$pid" ] && left="$left $pid"
    done
    [ -z "$left" ] && break
    sleep 0.1 2>/dev/null || sleep 1
    tries=$((tries + 1))
  done
  # shellcheck disable=SC2086
  [ -z "$left" ] || kill -9 $left 2>/dev/null
  echo "$pids"
}
