#!/usr/bin/env bash
# New 7z archives: our writer (svenz-write) against 7zz with the same LZMA2 settings spelled out
# (one folder per file, the same times stored), on text-like data and on 20,000 small files, at
# levels 5 and 9. With every core (both tools' default thread counts): times, archive sizes and
# peak memory; with one thread (our --threads 1 against 7zz -mmt=1): times, on a slice of the
# text, since one thread takes many minutes per GiB at level 9.
#   WRITER7Z_TEXT_MIB: size of the text input (default 1024)
#   WRITER7Z_ONE_THREAD_MIB: size of the text slice for one thread (default 64; 0 leaves out the
#     one-thread cases)
#   WRITER7Z_LEVELS: the levels (default "5 9")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
out="$BENCH_OUT/writer7z"
mkdir -p "$out"
text_mib=${WRITER7Z_TEXT_MIB:-1024}
one_mib=${WRITER7Z_ONE_THREAD_MIB:-64}
text="$out/text-${text_mib}m.txt"
slice="$out/text-${one_mib}m-slice.txt"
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

if [ "$one_mib" -gt 0 ] && [ ! -s "$slice" ]; then
  head -c "$((one_mib << 20))" "$text" >"$slice"
fi

# Our levels' LZMA2 settings, as 7zz spells them.
level_settings() {
  case $1 in
    5) echo "d=8m:fb=32:mf=bt4:a=1:lc=3:lp=0:pb=2" ;;
    9) echo "d=64m:fb=64:mf=bt4:a=1:lc=3:lp=0:pb=2" ;;
    *) echo "no settings for level $1" >&2; exit 1 ;;
  esac
}

# run_case NAME INPUT LEVEL RUNS MODE: MODE "all" uses every core, "one" one thread.
run_case() {
  local name=$1 input=$2 level=$3 runs=$4 mode=$5
  local ours="$out/$name-$level-$mode-ours.7z" ref="$out/$name-$level-$mode-ref.7z"
  local our_threads=() ref_threads=() label="7zz a"
  if [ "$mode" = one ]; then
    our_threads=(--threads 1)
    ref_threads=(-mmt=1)
    label="7zz a -mmt=1"
  fi
  local ref_args=(a -t7z -ms=off "${ref_threads[@]}" -mtc=on -mta=on -mhc=on "-m0=LZMA2:$(level_settings "$level")")
  local t_ours t_ref
  t_ours=$(BENCH_RUNS=$runs BENCH_PEAK_FILE="$out/peak-ours" seconds \
    bash -c 'rm -f "$1"; svenz-write "$1" "$2" "${@:4}" "$3"' _ "$ours" "$level" "$input" "${our_threads[@]}")
  t_ref=$(BENCH_RUNS=$runs BENCH_PEAK_FILE="$out/peak-ref" seconds \
    bash -c 'rm -f "$1"; 7zz "${@:3}" "$1" "$2" </dev/null' _ "$ref" "$input" "${ref_args[@]}")
  local what="writer7z $name level $level $([ "$mode" = one ] && echo "1 thread" || echo "all cores")"
  printf '%s time\t%s\t%s\t%s\n' "$what" "$t_ours" "$t_ref" "$label"
  printf '%s size (bytes)\t%s\t%s\t%s\n' "$what" "$(stat -c %s "$ours")" "$(stat -c %s "$ref")" "$label"
  printf '%s peak (KiB)\t%s\t%s\t%s\n' "$what" "$(cat "$out/peak-ours")" "$(cat "$out/peak-ref")" "$label"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for level in ${WRITER7Z_LEVELS:-5 9}; do
  run_case "text-${text_mib}m" "$text" "$level" 1 all
  run_case small-20000 "$small" "$level" "${BENCH_RUNS:-3}" all
  if [ "$one_mib" -gt 0 ]; then
    run_case "text-${one_mib}m" "$slice" "$level" 1 one
    run_case small-20000 "$small" "$level" 1 one
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
