#!/usr/bin/env bash
# ZIP editing in place on a 1 GiB archive of 20,000 members: removing one member against
# `zip -d` (which also rewrites the archive), and adding one 1 MiB file against `cp` of the
# archive (an edit that replaces the archive only when complete writes it anew, so copying it
# is the floor); `zip -g`, which appends in place without that safety, is printed beside, and so
# is a copy renamed over the archive, which pays what every replacing write pays.
# Every run edits a fresh copy, made before the clock starts. Input under $BENCH_OUT/zip_edit.
set -euo pipefail
work="$BENCH_OUT/zip_edit"
mkdir -p "$work"
edit="$VORTEL_BUILD/tests/zip-edit"

if [ ! -e "$work/big.zip" ]; then
  python3 - "$work" <<'PY'
import os, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(3)
size = (1 << 30) // 20000
with zipfile.ZipFile(os.path.join(work, "big.tmp"), "w", zipfile.ZIP_STORED) as z:
    for i in range(20000):
        z.writestr("d%03d/f%06d.bin" % (i % 100, i), rng.randbytes(size))
with open(os.path.join(work, "one-mib.bin"), "wb") as f:
    f.write(rng.randbytes(1 << 20))
PY
  mv "$work/big.tmp" "$work/big.zip"
fi

python3 - "$work" "$edit" <<'PY'
import os, shutil, subprocess, sys, time
work, edit = sys.argv[1], sys.argv[2]
big, copy, added = os.path.join(work, "big.zip"), os.path.join(work, "copy.zip"), os.path.join(work, "one-mib.bin")
runs = int(os.environ.get("BENCH_RUNS", "3"))

def best(command, fresh_copy=True):
    times = []
    for _ in range(runs):
        if fresh_copy:
            shutil.copyfile(big, copy)
        elif os.path.exists(copy):
            os.remove(copy)
        os.sync()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)

member = "d007/f010007.bin"
ours = best([edit, "remove", copy, "/" + member])
zip_d = best(["zip", "-q", "-d", copy, member])
print(f"zip edit: remove 1 of 20,000 (1 GiB)\t{ours:.4f}\t{zip_d:.4f}\tzip -d")
ours = best([edit, "add", copy, added, "/added/one-mib.bin"])
cp = best(["cp", big, copy], fresh_copy=False)
print(f"zip edit: add 1 MiB to 1 GiB\t{ours:.4f}\t{cp:.4f}\tcp of the archive")
# What any replacing write pays beyond the copy: the filesystem starts writing the new file out
# when it is renamed over the old one (ext4), and the old file's cached pages and blocks are freed.
replaced = os.path.join(work, "replacing.zip")
floor = best(["sh", "-c", 'cp "$0" "$1" && mv "$1" "$2"', big, replaced, copy])
print(f"zip edit: add 1 MiB to 1 GiB, replacing copy\t{ours:.4f}\t{floor:.4f}\tcp, then mv over the archive")
os.makedirs(os.path.join(work, "added"), exist_ok=True)
shutil.copyfile(added, os.path.join(work, "added", "one-mib.bin"))
os.chdir(work)
zip_g = best(["zip", "-q", "-g", copy, "added/one-mib.bin"])
print(f"zip edit: add 1 MiB to 1 GiB, zip -g (in place)\t{ours:.4f}\t{zip_g:.4f}\tzip -g")
os.remove(copy)
PY
