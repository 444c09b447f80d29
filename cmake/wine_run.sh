#!/bin/sh
# Runs a Windows program under Wine in the build folder's own prefix:
#   wine_run.sh <prefix folder> <program.exe> [arguments...]
# The prefix is made on first use (about half a minute), with dot-files shown as ordinary files,
# under a lock so that parallel test runs wait for one another instead of making it twice.
set -e
Prefix=$1
shift
export WINEPREFIX="$Prefix"
export WINEDEBUG=-all
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
# No window system here: keep Wine from asking for one.
unset DISPLAY WAYLAND_DISPLAY
Wine=$(command -v wine64 || true)
[ -n "$Wine" ] || Wine=$(command -v wine)
if [ -x /usr/lib/wine/wine64 ] && [ -z "$(command -v wine64 || true)" ]; then Wine=/usr/lib/wine/wine64; fi
if [ ! -f "$Prefix/.dorevo-ready" ]; then
    mkdir -p "$Prefix"
    (
        flock 9
        if [ ! -f "$Prefix/.dorevo-ready" ]; then
            "$Wine" wineboot --init >/dev/null 2>&1 || true
            "$Wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1
            wineserver -w
            touch "$Prefix/.dorevo-ready"
        fi
    ) 9>"$Prefix.lock"
fi
exec "$Wine" "$@"
