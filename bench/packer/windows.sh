#!/usr/bin/env bash
# The Windows packer under Wine against the Linux packer (numbers for README.md, not a test):
# pack time, and whether the outputs are the same bytes, on the 1x "app" corpus of
# bench/make_corpus.py (with examples/hello's main library as main.dll), at the same level
# and thread count.
#
# usage: bench/packer/windows.sh [LEVEL [THREADS [RUNS]]]   (default 19, 8, 3)
# Uses the products of scripts/build in $PELTRA_BUILD (default ./build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${PELTRA_BUILD:-$root/build}
level=${1:-19}
threads=${2:-8}
runs=${3:-3}
work=$build/bench/packer-windows
mkdir -p "$work"
. "$root/scripts/lib/wine.sh"
trap wine_session_stop EXIT
wine_session_start "$work/wineprefix"

corpus=$work/corpus-1x
if [ ! -f "$corpus/main.dll" ]; then
  rm -rf "$corpus"
  /usr/bin/python3 "$root/bench/make_corpus.py" app "$corpus" --scale 1
  cp "$build/win/examples/hello/app/main.dll" "$corpus/main.dll"
fi
win() { echo "Z:${1//\//\\}"; }

# Seconds of one run under /usr/bin/time.
timed() {
  /usr/bin/time -f "%e" -o "$work/time.txt" "$@" </dev/null >/dev/null
  cat "$work/time.txt"
}

printf "%-8s %5s %7s %s\n" packer level threads "seconds per run"
for packer in linux windows; do
  times=""
  for _ in $(seq "$runs"); do
    if [ "$packer" = linux ]; then
      t=$(timed "$build/bin/peltra-pack" pack "$corpus" -o "$work/linux.exe" --level "$level" \
        --threads "$threads" --quiet)
    else
      t=$(timed "$WINE64" "$build/bin/peltra-pack.exe" pack "$(win "$corpus")" \
        -o "$(win "$work/windows.exe")" --level "$level" --threads "$threads" --quiet)
    fi
    times="$times $t"
  done
  printf "%-8s %5s %7s%s\n" "$packer" "$level" "$threads" "$times"
done
if cmp -s "$work/linux.exe" "$work/windows.exe"; then
  echo "outputs: identical, $(stat -c %s "$work/linux.exe") bytes"
else
  echo "outputs: DIFFERENT"
fi
