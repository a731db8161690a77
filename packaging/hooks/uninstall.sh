#!/bin/sh
# Takes the add-on off the router, run by hand over SSH before its directory
# is deleted:
#
#   hooks/uninstall.sh            end the daemon and put the stock web UI back
#                                 for good (vorel-theme disable); the theme
#                                 store stays, so a reinstall finds the themes
#   hooks/uninstall.sh --purge    the same, then delete the theme store too
#
# Nothing is deleted when the stock UI cannot be put back, and with --purge
# nothing is done at all when the store holds an entry vorel-theme does not
# make (listed; the setting then points somewhere else). The add-on's own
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

# The store, as the executable finds it: VOREL_THEME_ROOT, else its default;
# a link to it is followed once, here, and never by the deletion.
store=${VOREL_THEME_ROOT:-/etc/mnt/web-themes}
if [ -d "$store" ]; then
  store=$(readlink -f "$store") || exit 1
fi

# entries DIR: every entry of DIR, dot entries included, one path a line.
entries() {
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    echo "$entry"
  done
}

# theme_foreign DIR: DIR when it is no theme directory (its manifest and
# www/, whatever www/ holds), else its links (a package brings none).
theme_foreign() {
  if [ ! -f "$1/theme.json" ] || [ -L "$1/theme.json" ] || [ ! -d "$1/www" ] || [ -L "$1/www" ]; then
    echo "${1##*/}"
    return 0
  fi
  entries "$1" | while IFS= read -r inner; do
    [ -L "$inner" ] && echo "${1##*/}/${inner##*/}(链接)"
  done
}

# store_foreign: the store's entries that vorel-theme does not make (the
# names of src/theme/disk_names.h), one a line; a link is ours only as
# "active". Deleted whole only when there are none: anything else means that
# the setting points somewhere else.
store_foreign() {
  entries "$store" | while IFS= read -r entry; do
    name=${entry##*/}
    if [ -L "$entry" ]; then
      [ "$name" = active ] || echo "$name(链接)"
      continue
    fi
    case "$name" in
      enabled | last | .lock | .intent | .laid | .trial | .web-digest | .stock-digest | \
        .enabled.tmp-?* | .last.tmp-?* | .intent.tmp-?* | .laid.tmp-?* | .trial.tmp-?* | \
        .web-digest.tmp-?* | .stock-digest.tmp-?* | .upload-?*)
        [ -f "$entry" ] || echo "$name" ;;
      official | .trial-web | .official-?* | .install-?* | .replaced-?* | .removed-?*)
        [ -d "$entry" ] || echo "$name" ;;
      active | .*) echo "$name" ;;
      *)
        if [ -d "$entry" ]; then theme_foreign "$entry"; else echo "$name"; fi ;;
    esac
  done
}

if $purge && [ -d "$store" ]; then
  foreign=$(store_foreign)
  if [ -n "$foreign" ]; then
    echo "主题目录 $store 中有不属于 vorel-theme 的内容: $(echo "$foreign" | tr '\n' ' ' | sed 's/ $//')；未删除" >&2
    exit 1
  fi
fi

stopped=$(stop_daemon)
[ -n "$stopped" ] && echo "已停止守护进程 (pid $(echo "$stopped" | tr '\n' ' ' | sed 's/ $//'))"

if ! "$vorel_theme" disable; then
  echo "未能还原设备原始界面，什么也没有删除" >&2
  exit 1
fi
$purge || exit 0

if [ ! -d "$store" ]; then
  echo "主题目录不存在，无需删除: $store"
  exit 0
fi
rm -rf -- "$store" || exit 1
echo "已删除主题目录: $store"
log=${APP_DATA_DIR:-/etc/log/apps/vorel-theme/app/data}/switcher.log
[ -f "$log" ] && rm -f -- "$log" && echo "已删除日志: $log"
exit 0
