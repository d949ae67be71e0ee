#!/usr/bin/env bash
# ZIP creation: a new archive from the 1 GiB mixed tree at the default level through voZipFile,
# against zip -r -q on the same tree; the size ratio is printed as a second line (ours/zip).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../lib.sh"
bash "$here/zip_read.sh" inputs
tree="$BENCH_OUT/zip_read/big"
work="$BENCH_OUT/zip_create"
mkdir -p "$work"

# A small driver that adds every file of a folder, as the new-archive window does.
cat >"$work/create.cpp" <<'CPP'
#include <filesystem>
#include <iostream>
#include "engines/voZipFile.h"
int main(int argc, char** argv) {
  voZipFile zip;
  if (argc != 3 || !zip.open(argv[2], 3)) return 1;
  for (const auto& item : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!item.is_regular_file()) continue;
    const auto rel = std::filesystem::relative(item.path(), argv[1]).string();
    if (!zip.addNewFile(item.path().string(), "/" + rel)) return 1;
  }
  return zip.close() ? 0 : 1;
}
CPP
b="$VORTEL_BUILD"
g++ -O2 -std=c++20 -I"$root" "$work/create.cpp" -o "$work/create" "$b/engines/libvortel_engines.a" \
  "$b/kits/zip/libvortel_zipkit.a" "$b/common/libvortel_common.a" -lz -lbz2 -lzstd -lcrypto

ours=$(seconds bash -c "rm -f '$work/ours.zip' && '$work/create' '$tree' '$work/ours.zip'")
ref=$(seconds bash -c "rm -f '$work/ref.zip' && cd '$tree' && zip -r -q '$work/ref.zip' .")
printf 'zip create 1 GiB tree\t%s\t%s\tzip -r -q\n' "$ours" "$ref"
printf 'zip create 1 GiB tree: size (bytes)\t%s\t%s\tzip -r -q\n' "$(stat -c %s "$work/ours.zip")" \
  "$(stat -c %s "$work/ref.zip")"
