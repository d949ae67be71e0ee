# Shared by the benchmark cases: timing a command, best of N runs.
# seconds CMD...: prints the wall time of the fastest of $BENCH_RUNS (default 3) runs.
seconds() {
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
best = None
for _ in range(int(os.environ.get("BENCH_RUNS", "3"))):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"{best:.4f}")
PY
}

# seconds_into_new_folder PARENT CMD...: like seconds, for extraction: every run writes into a
# new empty folder under PARENT, which stands in CMD wherever "{dest}" does. The folder is made,
# and everything written before is synced to disk, before the clock starts, so no tool pays for
# another's writeback; the folders are removed after the last run.
seconds_into_new_folder() {
  python3 - "$@" <<'PY'
import os, shutil, subprocess, sys, tempfile, time
parent, command = sys.argv[1], sys.argv[2:]
os.makedirs(parent, exist_ok=True)
best, made = None, []
for _ in range(int(os.environ.get("BENCH_RUNS", "3"))):
    dest = tempfile.mkdtemp(dir=parent)
    made.append(dest)
    os.sync()
    start = time.perf_counter()
    subprocess.run([a.replace("{dest}", dest) for a in command], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
for dest in made:
    shutil.rmtree(dest)
print(f"{best:.4f}")
PY
}
