# Shared by the hooks (sourced, not run): where the add-on lives, its
# settings file, and how to find, start and stop its daemon.
#
# Every hook first resolves its own real path, so that a hook reached through
# a link (ln -s /etc/mnt/vorel-theme/hooks/boot.sh /etc/...) still finds the
# executable one directory above the real hooks/ directory.

# The add-on's directory and executable, from the real path of the hook ($0
# of the hook that sources this file).
hook_path=$(readlink -f "$0") || exit 127
addon_dir=$(dirname "$(dirname "$hook_path")")
vorel_theme="$addon_dir/vorel-theme"

# The owner's settings: KEY=value lines, kept by upgrades (an archive ships
# only settings.env.example).
settings_file="$addon_dir/settings.env"

# The settings the file may hold: the README's settings table.
known_settings=" APP_PORT_WEB APP_LISTEN_ADDR APP_DATA_DIR VOREL_THEME_PREVIEW_PORT \
VOREL_THEME_ROOT VOREL_THEME_WEBROOT VOREL_THEME_UPSTREAM VOREL_THEME_STALL_TIMEOUT \
VOREL_THEME_IDLE_TIMEOUT VOREL_THEME_MAX_CONNS_PER_CLIENT VOREL_THEME_TRIAL_SECONDS \
VOREL_THEME_PROBE_URL VOREL_THEME_WEBSERVER "

# settings_refused MESSAGE: the settings file cannot be used; no hook runs
# on settings it did not mean.
settings_refused() {
  echo "设置文件 $settings_file $1，未执行任何操作" >&2
  exit 1
}

# load_settings: exports the settings of $settings_file over the hook's own
# environment, which keeps what the file does not set (the framework's APP_*).
# The file is read line by line, never run as shell: it decides what root
# runs (VOREL_THEME_WEBSERVER), so it must be root's alone.
load_settings() {
  [ -e "$settings_file" ] || [ -L "$settings_file" ] || return 0
  [ -f "$settings_file" ] || settings_refused "不是普通文件"
  owner_mode=$(stat -L -c '%u %a' "$settings_file") || settings_refused "无法读取"
  [ "${owner_mode%% *}" = 0 ] || settings_refused "不属于 root（属主 uid ${owner_mode%% *}）"
  case "${owner_mode#* }" in
    *[2367]? | *[2367]) settings_refused "可被 root 以外的用户修改（权限 ${owner_mode#* }），请执行 chmod go-w" ;;
  esac
  line_no=0
  while IFS= read -r line || [ -n "$line" ]; do
    line_no=$((line_no + 1))
    # Leading and trailing blanks do not count.
    line=$(printf '%s' "$line" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
    case "$line" in
      "" | "#"*) continue ;;
      [A-Z]*=*) ;;
      *) settings_refused "第 $line_no 行不是 名称=值: $line" ;;
    esac
    name=${line%%=*}
    value=${line#*=}
    case "$known_settings" in
      *" $name "*) ;;
      *) settings_refused "第 $line_no 行不是已知的设置: $name" ;;
    esac
    case "$value" in
      \"*\") value=${value#\"} value=${value%\"} ;;
      \'*\') value=${value#\'} value=${value%\'} ;;
    esac
    export "$name=$value"
  done <"$settings_file"
  return 0
}

# root_owned PID: the process runs as root (real, effective, saved and file
# system user ids all 0). Another user may start a process with our command
# line; it is never taken for the daemon.
root_owned() {
  grep -q '^Uid:[[:space:]]*0[[:space:]]\{1,\}0[[:space:]]\{1,\}0[[:space:]]\{1,\}0[[:space:]]*$' \
    "/proc/$1/status" 2>/dev/null
}

# daemon_pids: the process ids of this add-on's daemon, one a line. start.sh
# starts it as exactly "<addon_dir>/vorel-theme serve", so its command line
# names it whatever became of the file since (an upgrade renames a new one
# over it), and a daemon of another copy elsewhere is never taken for it.
# Only root's processes count.
daemon_pids() {
  want=$(printf '%s\001serve\001' "$vorel_theme")
  for proc in /proc/[0-9]*; do
    args=$(tr '\000' '\001' 2>/dev/null <"$proc/cmdline") || continue
    [ "$args" = "$want" ] && root_owned "${proc#/proc/}" && echo "${proc#/proc/}"
  done
  return 0
}

# start_in_background: runs start.sh detached from this shell, its session
# and its output, with this shell's environment (the settings loaded).
start_in_background() {
  (
    cd / || exit 1
    if command -v setsid >/dev/null 2>&1; then
      setsid "$addon_dir/hooks/start.sh" </dev/null >/dev/null 2>&1 &
    else
      nohup "$addon_dir/hooks/start.sh" </dev/null >/dev/null 2>&1 &
    fi
  )
}

# wait_daemon: prints the id of the daemon once it runs under its own
# command line; fails after 5 s.
wait_daemon() {
  tries=0
  while [ $tries -lt 50 ]; do
    pid=$(daemon_pids | head -n 1)
    if [ -n "$pid" ]; then
      echo "$pid"
      return 0
    fi
    sleep 0.1 2>/dev/null || sleep 1
    tries=$((tries + 1))
  done
  return 1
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
      # A daemon that has ended but that its parent has not yet waited for
      # (state Z) is gone too.
      state=$(sed 's/^.*) //; s/ .*//' "/proc/$pid/stat" 2>/dev/null)
      [ -n "$state" ] && [ "$state" != Z ] && left="$left $pid"
    done
    [ -z "$left" ] && break
    sleep 0.1 2>/dev/null || sleep 1
    tries=$((tries + 1))
  done
  # shellcheck disable=SC2086
  [ -z "$left" ] || kill -9 $left 2>/dev/null
  echo "$pids"
}

load_settings
