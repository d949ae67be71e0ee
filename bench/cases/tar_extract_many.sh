#!/usr/bin/env bash
# Extracting every member of a 10,000-file .tar.gz through the probe, against bsdtar -xf.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
. "$here/tar_rar_corpus.sh"
work="$BENCH_OUT/tar-many"
many_files_corpus "$work/src"
[ -e "$work/many.tar.gz" ] || tar -czf "$work/many.tar.gz" -C "$work/src" .
runs="$work/runs"
rm -rf "$runs" && mkdir -p "$runs"
# Every run extracts into a folder of its own; each tool starts after the previous output has
# been written back, so that neither pays for the other's writeback.
sync
ours=$(seconds sh -c 'd=$(mktemp -d -p "$1") && exec vortel-probe extract "$2" "$d"' - "$runs" "$work/many.tar.gz")
sync
ref=$(seconds sh -c 'd=$(mktemp -d -p "$1") && exec bsdtar -xf "$2" -C "$d"' - "$runs" "$work/many.tar.gz")
rm -rf "$runs"
printf 'tar.gz extract 10000 files\t%s\t%s\tbsdtar -xf\n' "$ours" "$ref"
