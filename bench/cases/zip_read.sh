#!/usr/bin/env bash
# ZIP reading: extracting a 1 GiB mixed-content deflate archive and a 20,000-file archive
# (against unzip and bsdtar, the faster one printed as the reference), and listing a
# 100,000-entry archive (against unzip -l). Inputs are made once under $BENCH_OUT/zip_read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
work="$BENCH_OUT/zip_read"
mkdir -p "$work"
probe="$VORTEL_BUILD/tests/vortel-probe"

make_inputs() {
  python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rng = random.Random(1)

def mixed(size):
    words = [b"archive", b"vortel", b"folder", b"entry", b"volume", b"\n", b"data", b"zip", b"0123456789"]
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        if kind == 0:
            out += b" ".join(rng.choice(words) for _ in range(4000))
        elif kind == 1:
            out += rng.randbytes(65536)
        else:
            out += bytes(rng.randrange(1, 65536))
    return bytes(out[:size])

def tree(root, count, size_of):
    for i in range(count):
        path = os.path.join(root, "d%03d" % (i % 100), "f%06d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(size_of(i))

big = os.path.join(work, "big")
if not os.path.exists(big):
    tree(big, 64, lambda i: mixed(16 * 1024 * 1024))
many = os.path.join(work, "many")
if not os.path.exists(many):
    tree(many, 20000, lambda i: mixed(rng.randrange(100, 20000)))
huge = os.path.join(work, "entries")
if not os.path.exists(huge):
    tree(huge, 100000, lambda i: b"")
PY
  for name in big many entries; do
    [ -e "$work/$name.zip" ] || (cd "$work/$name" && zip -r -q "../$name.zip" .)
  done
}

# extract NAME: ours against unzip and bsdtar on the same archive, the faster one as reference.
extract() {
  local zip="$work/$1.zip" runs="$work/runs"
  local ours unzip_s bsdtar_s
  ours=$(seconds_into_new_folder "$runs" "$probe" extract "$zip" {dest})
  unzip_s=$(seconds_into_new_folder "$runs" unzip -o -q "$zip" -d {dest})
  bsdtar_s=$(seconds_into_new_folder "$runs" bsdtar -xf "$zip" -C {dest})
  if python3 -c "import sys; sys.exit(0 if $unzip_s <= $bsdtar_s else 1)"; then
    printf 'zip extract %s\t%s\t%s\tunzip -o -q\n' "$1" "$ours" "$unzip_s"
  else
    printf 'zip extract %s\t%s\t%s\tbsdtar -xf\n' "$1" "$ours" "$bsdtar_s"
  fi
}

make_inputs
# "inputs": only make the inputs (the creation case reuses the 1 GiB tree).
[ "${1:-}" = inputs ] && exit 0
extract big
extract many
printf 'zip list 100000 entries\t%s\t%s\tunzip -l\n' "$(seconds "$probe" list "$work/entries.zip")" \
  "$(seconds unzip -l "$work/entries.zip")"
