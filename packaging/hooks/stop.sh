#!/bin/sh
# Stop hook: the router's application framework runs it when the add-on
# stops. Puts the stock web UI back but keeps the add-on enabled, so the next
# boot re-applies the chosen theme.
exec "$(dirname "$0")/../vorel-theme" restore
