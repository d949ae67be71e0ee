#!/usr/bin/env bash
# 7z reading against 7zz with one thread, on the same archives in the same run:
# extracting a 1 GiB solid LZMA2 archive and a 20,000-file solid archive, listing 100,000 items.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/lib.sh"
out="$BENCH_OUT/sevenz"
mkdir -p "$out"
probe=${VORTEL_BUILD:-$here/../build}/tests/vortel-probe

# Inputs are made once and kept between runs.
if [ ! -f "$out/big.7z" ]; then
  python3 - "$out/big.bin" <<'PY'
import random, sys
rng = random.Random(7)
words = [b"archive", b"volume", b"header", b"stream", b"folder", b"coder", b"\n", b"block", b"item"]
text = b" ".join(rng.choice(words) for _ in range(200000))
with open(sys.argv[1], "wb") as f:
    for i in range(1024):  # 1 MiB pieces: text, random bytes, runs
        kind = i % 4
        if kind == 0 or kind == 1:
            start = rng.randrange(len(text) - (1 << 20))
            f.write(text[start:start + (1 << 20)])
        elif kind == 2:
            f.write(rng.randbytes(1 << 20))
        else:
            f.write(bytes([i & 0xFF]) * (1 << 20))
PY
  7zz a -bd -bso0 -bsp0 -m0=LZMA2 -mx=5 -ms=on "$out/big.7z" "$out/big.bin" </dev/null
  rm "$out/big.bin"
fi
if [ ! -f "$out/many.7z" ]; then
  python3 - "$out/many" 20000 4096 <<'PY'
import os, random, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20000)
words = [b"alpha", b"beta", b"gamma", b"delta", b"\n", b"epsilon", b"zeta"]
for i in range(count):
    folder = os.path.join(root, f"d{i // 500:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:06d}.txt"), "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(rng.randrange(size // 4, size))))
PY
  (cd "$out/many" && 7zz a -bd -bso0 -bsp0 -ms=on "$out/many.7z" . </dev/null)
  rm -rf "$out/many"
fi
if [ ! -f "$out/listing.7z" ]; then
  python3 - "$out/listing" 100000 <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, f"d{i // 1000:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"item{i:06d}.txt"), "w") as f:
        f.write(str(i))
PY
  (cd "$out/listing" && 7zz a -bd -bso0 -bsp0 "$out/listing.7z" . </dev/null)
  rm -rf "$out/listing"
fi

for name in big many; do
  ours=$(seconds_into_new_folder "$out/runs" "$probe" extract "$out/$name.7z" {dest})
  ref=$(seconds_into_new_folder "$out/runs" 7zz x -mmt=1 -y -bd -bso0 -bsp0 -o{dest} "$out/$name.7z")
  printf '7z extract %s\t%s\t%s\t7zz x -mmt=1\n' "$name.7z" "$ours" "$ref"
done
ours=$(seconds "$probe" list "$out/listing.7z")
ref=$(seconds 7zz l "$out/listing.7z")
printf '7z list 100000 items\t%s\t%s\t7zz l\n' "$ours" "$ref"
