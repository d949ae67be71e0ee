#!/usr/bin/env bash
# Extracting every member of a 10,000-file .tar.gz through the probe, against bsdtar -xf.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
. "$here/tar_rar_corpus.sh"
work="$BENCH_OUT/tar-many"
many_files_corpus "$work/src"
[ -e "$work/many.tar.gz" ] || tar -czf "$work/many.tar.gz" -C "$work/src" .
ours=$(seconds_into_new_folder "$work/runs" vortel-probe extract "$work/many.tar.gz" {dest})
ref=$(seconds_into_new_folder "$work/runs" bsdtar -xf "$work/many.tar.gz" -C {dest})
printf 'tar.gz extract 10000 files\t%s\t%s\tbsdtar -xf\n' "$ours" "$ref"
