#!/bin/sh
# Takes the add-on off the router, run by hand over SSH before its directory
# is deleted:
#
#   hooks/uninstall.sh            end the daemon and put the stock web UI back
#                                 for good (vorel-theme disable); the theme
#                                 store stays, so a reinstall finds the themes
#   hooks/uninstall.sh --purge    the same, then delete the theme store too
#
# Nothing is deleted when the stock UI cannot be put back. The add-on's own
# directory (the executable, hooks/, samples/) is left for the owner to
# delete, as are the framework's registration of the hooks.
# shellcheck source=packaging/hooks/common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"

purge=false
case "${1:-}" in
  "") ;;
  --purge) purge=true ;;
  *)
    echo "用法: $0 [--purge]" >&2
    exit 2
    ;;
esac

stopped=$(stop_daemon)
[ -n "$stopped" ] && echo "已停止守护进程 (pid $(echo "$stopped" | tr '\n' ' ' | sed 's/ $//'))"

if ! "$vorel_theme" disable; then
  echo "未能还原设备原始界面，什么也没有删除" >&2
  exit 1
fi
$purge || exit 0

# The store, as the executable finds it: VOREL_THEME_ROOT, else its default.
store=${VOREL_THEME_ROOT:-/etc/mnt/web-themes}
if [ ! -d "$store" ]; then
  echo "主题目录不存在，无需删除: $store"
  exit 0
fi
# Deleted whole only when it holds nothing but what vorel-theme keeps there:
# theme directories (each with theme.json), the stock backup "official",
# state files and dot-named scratch entries. Anything else means that the
# setting points somewhere else, and nothing is deleted.
foreign=""
for entry in "$store"/* ; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=${entry##*/}
  if [ -L "$entry" ] || [ -f "$entry" ]; then continue; fi
  if [ -d "$entry" ] && { [ "$name" = official ] || [ -f "$entry/theme.json" ]; }; then continue; fi
  foreign="$foreign $name"
done
if [ -n "$foreign" ]; then
  echo "主题目录 $store 中有不属于 vorel-theme 的内容:$foreign；未删除" >&2
  exit 1
fi
rm -rf -- "$store" || exit 1
echo "已删除主题目录: $store"
log=${APP_DATA_DIR:-/etc/log/apps/vorel-theme/app/data}/switcher.log
[ -f "$log" ] && rm -f -- "$log" && echo "已删除日志: $log"
exit 0
