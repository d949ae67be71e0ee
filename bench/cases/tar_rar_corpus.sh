# Shared by the tar and RAR cases, which source it (run on its own it only defines a function
# and prints nothing): many_files_corpus DIR writes 10,000 small files in 100 folders, once.
many_files_corpus() {
  [ -e "$1.done" ] && return 0
  python3 - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(10000)
words = [b"archive", b"member", b"folder", b"volume", b"header", b"data", b"\n"]
for n in range(10000):
    folder = os.path.join(root, "folder-%03d" % (n // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file-%05d.txt" % n), "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(rng.randrange(50, 600))))
open(root + ".done", "w").close()
PY
}
