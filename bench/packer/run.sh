#!/usr/bin/env bash
# Packer benchmarks (numbers for README.md, not a test): pack time, peak memory and payload
# size of peltra-pack against tar piped into the zstd command-line tool at the same level and
# thread count, on the trees of make_tree.py (the large one is over 1 GiB).
#
# usage: bench/packer/run.sh [TREE [LEVEL [THREADS]]]
#   TREE medium or large (default: both), LEVEL default 19, THREADS default 8.
# Uses the products of scripts/build in $PELTRA_BUILD (default ./build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${PELTRA_BUILD:-$root/build}
pack=$build/bin/peltra-pack
stub=$build/bin/peltra-stub.exe
work=$build/bench/packer
trees=${1:-medium large}
level=${2:-19}
threads=${3:-8}
mkdir -p "$work"

# Runs a command under /usr/bin/time; prints seconds and peak resident memory in MiB.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@"
  read -r seconds kib < "$work/time.txt"
  echo "$seconds $((kib / 1024))"
}

ultra=""
[ "$level" -gt 19 ] && ultra=--ultra
printf "%-7s %-12s %5s %7s %9s %9s %12s %12s %7s\n" tree tool level threads seconds "peak MiB" \
  "input bytes" "output bytes" ratio
for tree in $trees; do
  dir=$work/$tree
  [ -d "$dir" ] || "$here/make_tree.py" "$tree" "$dir" >/dev/null
  input=$(du -sb --apparent-size "$dir" | cut -f1)
  rm -f "$work/payload.bin" "$work/out.exe" "$work/tree.tar.zst"
  set -- $(measure "$pack" pack "$dir" -o "$work/out.exe" --stub "$stub" --level "$level" \
           --threads "$threads" --quiet --payload-out "$work/payload.bin")
  out=$(stat -c %s "$work/payload.bin")
  printf "%-7s %-12s %5s %7s %9s %9s %12s %12s %6.2f%%\n" "$tree" peltra-pack "$level" "$threads" \
    "$1" "$2" "$input" "$out" "$(echo "100 * $out / $input" | bc -l)"
  set -- $(measure bash -c "tar -C '$dir' --sort=name -cf - . | zstd -q $ultra -$level -T$threads -c > '$work/tree.tar.zst'")
  out=$(stat -c %s "$work/tree.tar.zst")
  printf "%-7s %-12s %5s %7s %9s %9s %12s %12s %6.2f%%\n" "$tree" "tar | zstd" "$level" "$threads" \
    "$1" "$2" "$input" "$out" "$(echo "100 * $out / $input" | bc -l)"
done
