# Wine session helpers, sourced by scripts/test and scripts/demo.
# wine_session_start DIR: makes a fresh WINEPREFIX in DIR and starts a persistent wineserver
# with no pipes attached (a session started by a run with captured output would keep those
# pipes open and slow every later run). wine_session_stop ends that wineserver.
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_session_start() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE64" wineboot --init </dev/null >/dev/null 2>&1
  fi
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  "$WINE64" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
}

wine_session_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
}
