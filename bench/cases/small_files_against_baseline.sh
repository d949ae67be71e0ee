#!/usr/bin/env bash
# Extracting 20,000 small files from ZIP and tar.gz through the probe of this build, against the
# probe of an earlier build (VORTEL_BASELINE_BUILD, its build folder) on the same input in the
# same run: what writing every file unnamed and naming it when complete costs. Prints nothing
# without a baseline.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
baseline=${VORTEL_BASELINE_BUILD:-}
[ -n "$baseline" ] && [ -x "$baseline/tests/vortel-probe" ] || exit 0
work="$BENCH_OUT/small-files"
if [ ! -e "$work/src.done" ]; then
  python3 - "$work/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20000)
words = [b"archive", b"member", b"folder", b"volume", b"header", b"data", b"\n"]
for n in range(20000):
    folder = os.path.join(root, "folder-%03d" % (n // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file-%05d.txt" % n), "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(rng.randrange(20, 300))))
PY
  touch "$work/src.done"
fi
[ -e "$work/small.zip" ] || (cd "$work/src" && zip -qr "$work/small.zip" .)
[ -e "$work/small.tar.gz" ] || tar -czf "$work/small.tar.gz" -C "$work/src" .
# Both probes run in turn, several rounds, and each keeps its best: a shared machine's noise
# then falls on both alike.
export BENCH_RUNS=${BENCH_RUNS:-2}
for archive in small.zip small.tar.gz; do
  ours= base=
  for round in 1 2 3; do
    o=$(seconds_into_new_folder "$work/runs" vortel-probe extract "$work/$archive" {dest})
    b=$(seconds_into_new_folder "$work/runs" "$baseline/tests/vortel-probe" extract "$work/$archive" {dest})
    ours=$(python3 -c "print(min(x for x in ($o, ${ours:-$o})))")
    base=$(python3 -c "print(min(x for x in ($b, ${base:-$b})))")
  done
  printf '%s extract 20000 files\t%s\t%s\tbaseline build\n' "${archive#small.}" "$ours" "$base"
done
