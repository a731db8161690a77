#!/bin/sh
# Start hook: the router's application framework runs it to start the add-on.
# It runs the switcher daemon in the foreground with the settings of
# settings.env over the framework's (APP_PORT_WEB, APP_LISTEN_ADDR and
# APP_DATA_DIR).
# shellcheck source=packaging/hooks/common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"
exec "$vorel_theme" serve
