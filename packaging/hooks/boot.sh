#!/bin/sh
# Boot hook: the router's application framework runs it at boot, after the
# firmware has rebuilt its web root. Re-applies the enabled theme when the
# live files no longer match it; does nothing when the add-on is off.
# shellcheck source=packaging/hooks/common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"
exec "$vorel_theme" ensure
