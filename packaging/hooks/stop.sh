#!/bin/sh
# Stop hook: the router's application framework runs it when the add-on
# stops. Puts the stock web UI back but keeps the add-on enabled, so the next
# boot re-applies the chosen theme, and ends the add-on's daemon (also one
# that restart.sh started, which the framework does not know of).
# shellcheck source=packaging/hooks/common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"
"$vorel_theme" restore
status=$?
stop_daemon >/dev/null
exit $status
