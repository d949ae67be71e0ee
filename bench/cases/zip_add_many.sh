#!/usr/bin/env bash
# Adding 200 small files to a 200 MB ZIP archive in one request, as the window does with a
# folder, against Info-ZIP's `zip` adding the same files to the same archive (which also writes
# the archive anew). Both results are synced to disk inside the clock: ours syncs before its
# rename, `zip` leaves that to the system. Every run edits a fresh copy, made and synced before
# the clock starts. Input under $BENCH_OUT/zip_add_many.
set -euo pipefail
work="$BENCH_OUT/zip_add_many"
mkdir -p "$work"
edit="$VORTEL_BUILD/tests/zip-edit"

if [ ! -e "$work/big.zip" ]; then
  python3 - "$work" <<'PY'
import os, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(5)
with zipfile.ZipFile(os.path.join(work, "big.tmp"), "w", zipfile.ZIP_STORED) as z:
    for i in range(2000):
        z.writestr("d%02d/f%05d.bin" % (i % 50, i), rng.randbytes(100 * 1024))
os.makedirs(os.path.join(work, "small"), exist_ok=True)
words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
for i in range(200):
    with open(os.path.join(work, "small", "f%03d.txt" % i), "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(rng.randrange(200, 1500))))
PY
  mv "$work/big.tmp" "$work/big.zip"
fi

python3 - "$work" "$edit" <<'PY'
import os, shutil, subprocess, sys, time
work, edit = sys.argv[1], sys.argv[2]
big, copy = os.path.join(work, "big.zip"), os.path.join(work, "copy.zip")
names = sorted(os.listdir(os.path.join(work, "small")))
runs = int(os.environ.get("BENCH_RUNS", "3"))

def best(command):
    times = []
    for _ in range(runs):
        shutil.copyfile(big, copy)
        os.sync()
        start = time.perf_counter()
        subprocess.run(command, check=True, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        subprocess.run(["sync", copy], check=True)
        times.append(time.perf_counter() - start)
    return min(times)

pairs = []
for name in names:
    pairs += [os.path.join("small", name), "/small/" + name]
ours = best([edit, "add", copy] + pairs)
zip_update = best(["zip", "-q", copy] + [os.path.join("small", name) for name in names])
print(f"zip edit: add 200 small files to 200 MB\t{ours:.4f}\t{zip_update:.4f}\tzip (update), synced")
os.remove(copy)
PY
