#!/usr/bin/env bash
# Extracting every member of a 10,000-file solid RAR through the probe, against rar x.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
. "$here/tar_rar_corpus.sh"
work="$BENCH_OUT/rar-many"
many_files_corpus "$work/src"
[ -e "$work/many.rar" ] || (cd "$work/src" && rar a -r -s -idq ../many.rar . </dev/null)
ours=$(seconds_into_new_folder "$work/runs" vortel-probe extract "$work/many.rar" {dest})
ref=$(seconds_into_new_folder "$work/runs" rar x -idq "$work/many.rar" {dest}/)
printf 'solid rar extract 10000 files\t%s\t%s\trar x\n' "$ours" "$ref"
