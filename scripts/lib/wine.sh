# Wine session helpers, sourced by scripts/test, scripts/demo and the benchmarks.
# wine_session_start DIR: uses (or makes) the WINEPREFIX in DIR and leaves exactly one
# persistent wineserver for it with no pipes attached (a session started by a run with captured
# output would keep those pipes open and slow every later run). Whatever state the prefix or an
# earlier server is in, it either gets there or says what went wrong and returns non-zero.
# wine_session_stop ends that wineserver.
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_session_fail() {
  echo "wine: $*" >&2
  return 1
}

# Ends whatever server this prefix has (one that wineboot left running, or an earlier session's
# that may hold the pipes of a captured run) and waits until it is gone: `wineserver -p` refuses
# to start beside a live one.
wine_session_end_server() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
}

wine_session_start() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  [ -x "$WINE64" ] || { wine_session_fail "$WINE64 is missing (Debian package wine64)"; return 1; }
  mkdir -p "$WINEPREFIX" || { wine_session_fail "cannot make $WINEPREFIX"; return 1; }
  wine_session_end_server
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: making a new prefix in $WINEPREFIX (about 10 s)"
    if ! "$WINE64" wineboot --init </dev/null >/dev/null 2>&1; then
      wine_session_fail "wineboot --init failed for $WINEPREFIX"
      return 1
    fi
    # wineboot leaves its server running for a few seconds more.
    wine_session_end_server
    [ -f "$WINEPREFIX/system.reg" ] || { wine_session_fail "wineboot made no prefix in $WINEPREFIX"; return 1; }
  fi
  local status=0
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    # Something started a server in between: end it and try once more.
    wine_session_end_server
    status=0
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || status=$?
    [ "$status" = 0 ] || { wine_session_fail "wineserver -p failed for $WINEPREFIX (exit $status)"; return 1; }
  fi
  status=0
  "$WINE64" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] || { wine_session_fail "a first program does not run in $WINEPREFIX (exit $status)"; return 1; }
}

wine_session_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
}
