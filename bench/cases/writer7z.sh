#!/usr/bin/env bash
# New 7z archives at level 9: our writer (svenz-write) against 7zz with the same settings spelled
# out (one thread, one folder per file, the same times stored), on text-like data and on 20,000
# small files. Prints times and archive sizes.
#   WRITER7Z_TEXT_MIB: size of the text input (default 1024)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
out="$BENCH_OUT/writer7z"
mkdir -p "$out"
text_mib=${WRITER7Z_TEXT_MIB:-1024}
text="$out/text-${text_mib}m.txt"
small="$out/small"

if [ ! -s "$text" ]; then
  python3 - "$text" "$text_mib" <<'PY'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
letters = "etaoinshrdlcumwfgypbvkjxqz"
vocab = ["".join(rng.choices(letters, weights=range(26, 0, -1), k=rng.randint(1, 11))) for _ in range(30000)]
weights = [1.0 / (i + 1) for i in range(len(vocab))]  # word frequencies as in natural text
with open(path, "w") as f:
    left = mib << 20
    while left > 0:
        words = rng.choices(vocab, weights=weights, k=200000)
        lines = [" ".join(words[i:i + rng.randint(6, 16)]).capitalize() + "." for i in range(0, len(words), 12)]
        chunk = ("\n".join(lines) + "\n")[:left]
        f.write(chunk)
        left -= len(chunk)
PY
fi
if [ ! -d "$small" ]; then
  python3 - "$small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
words = ["".join(rng.choices("abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(5000)]
for d in range(100):
    folder = os.path.join(root, f"d{d:03}")
    os.makedirs(folder)
    for i in range(200):
        with open(os.path.join(folder, f"f{i:03}.txt"), "w") as f:
            f.write(" ".join(rng.choices(words, k=rng.randint(10, 700))))
PY
fi

# The level-9 settings: 64 MiB dictionary, binary tree match finder, 64 fast bytes, normal mode.
ref_args=(a -t7z -ms=off -mmt=1 -mtc=on -mta=on -mhc=on -m0=LZMA2:d=64m:fb=64:mf=bt4:a=1:lc=3:lp=0:pb=2)
run_case() {  # name input runs
  local name=$1 input=$2 runs=$3
  local ours="$out/$name-ours.7z" ref="$out/$name-ref.7z"
  local t_ours t_ref
  t_ours=$(BENCH_RUNS=$runs seconds bash -c 'rm -f "$1"; svenz-write "$1" 9 "$2"' _ "$ours" "$input")
  t_ref=$(BENCH_RUNS=$runs seconds bash -c 'rm -f "$1"; 7zz "${@:3}" "$1" "$2" </dev/null' _ "$ref" "$input" "${ref_args[@]}")
  printf 'writer7z %s level 9 time\t%s\t%s\t7zz a -mmt=1\n' "$name" "$t_ours" "$t_ref"
  printf 'writer7z %s level 9 size (bytes)\t%s\t%s\t7zz a -mmt=1\n' "$name" "$(stat -c %s "$ours")" "$(stat -c %s "$ref")"
}
run_case "text-${text_mib}m" "$text" 1
run_case small-20000 "$small" "${BENCH_RUNS:-3}"
