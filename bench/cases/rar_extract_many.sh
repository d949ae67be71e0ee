#!/usr/bin/env bash
# Extracting every member of a 10,000-file solid RAR through the probe, against rar x.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
. "$here/tar_rar_corpus.sh"
work="$BENCH_OUT/rar-many"
many_files_corpus "$work/src"
[ -e "$work/many.rar" ] || (cd "$work/src" && rar a -r -s -idq ../many.rar . </dev/null)
runs="$work/runs"
rm -rf "$runs" && mkdir -p "$runs"
# Every run extracts into a folder of its own; each tool starts after the previous output has
# been written back, so that neither pays for the other's writeback.
sync
ours=$(seconds sh -c 'd=$(mktemp -d -p "$1") && exec vortel-probe extract "$2" "$d"' - "$runs" "$work/many.rar")
sync
ref=$(seconds sh -c 'd=$(mktemp -d -p "$1") && exec rar x -idq "$2" "$d/" </dev/null' - "$runs" "$work/many.rar")
rm -rf "$runs"
printf 'solid rar extract 10000 files\t%s\t%s\trar x\n' "$ours" "$ref"
