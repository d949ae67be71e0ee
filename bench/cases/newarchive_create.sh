#!/usr/bin/env bash
# New archives from the new-archive window (offscreen, from Create to the success alert) against
# the writer alone called the same way, on the same tree: 7z at level 9 and ZIP at the default
# level. The window should add no cost of its own (target: ratio at most 1.05).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../lib.sh"
work="$BENCH_OUT/newarchive"
tree="$work/Tree"
driver="$VORTEL_BUILD/tests/app/vortel-newarchive-bench"
mkdir -p "$work"
if [ ! -d "$tree" ]; then
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(5)
words = ["".join(rng.choices("abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(4000)]
for d in range(20):
    folder = os.path.join(root, f"d{d:02}", "inner")
    os.makedirs(folder)
    for i in range(100):
        with open(os.path.join(folder, f"f{i:03}.txt"), "w") as f:
            f.write(" ".join(rng.choices(words, k=rng.randint(50, 2000))))
for i in range(4):
    with open(os.path.join(root, f"large{i}.txt"), "w") as f:
        f.write(" ".join(rng.choices(words, k=400000)))
    with open(os.path.join(root, f"noise{i}.bin"), "wb") as f:
        f.write(rng.randbytes(1 << 20))
PY
fi
export QT_QPA_PLATFORM=offscreen VORTEL_RESOURCES="$root/resources"
# driver_seconds MODE FORMAT: the fastest of $BENCH_RUNS runs as the driver itself times them
# (the window from Create on, not the program's start and the adding of the tree before it).
driver_seconds() {
  local best="" t
  for _ in $(seq "${BENCH_RUNS:-3}"); do
    rm -f "$work/$1.$2"
    t=$("$driver" "$1" "$2" "$tree" "$work/$1.$2" 2>/dev/null)
    best=$(python3 -c "print(min(float(x) for x in '$best $t'.split()))")
  done
  echo "$best"
}
for format in 7z zip; do
  t_window=$(driver_seconds window "$format")
  t_writer=$(driver_seconds writer "$format")
  printf 'new-archive window %s\t%s\t%s\twriter alone\n' "$format" "$t_window" "$t_writer"
done
