# Shared by the benchmark cases: timing a command, best of $BENCH_RUNS (default 3) runs.

# time_runs PARENT CMD...: prints the wall time of the fastest run of CMD. With a PARENT, every
# run writes into a new empty folder under it, which stands in CMD wherever "{dest}" does; the
# folder is made, and everything written before is synced to disk, before the clock starts, so no
# tool pays for another's writeback; the folders are removed after the last run. With
# BENCH_PEAK_FILE set, the largest resident memory of any process of the runs (KiB) is written
# there.
time_runs() {
  python3 - "$@" <<'PY'
import os, resource, shutil, subprocess, sys, tempfile, time
parent, command = sys.argv[1], sys.argv[2:]
if parent:
    os.makedirs(parent, exist_ok=True)
best, made = None, []
for _ in range(int(os.environ.get("BENCH_RUNS", "3"))):
    run = command
    if parent:
        dest = tempfile.mkdtemp(dir=parent)
        made.append(dest)
        run = [a.replace("{dest}", dest) for a in command]
        os.sync()
    start = time.perf_counter()
    subprocess.run(run, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
for dest in made:
    shutil.rmtree(dest)
if os.environ.get("BENCH_PEAK_FILE"):
    with open(os.environ["BENCH_PEAK_FILE"], "w") as f:
        print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=f)
print(f"{best:.4f}")
PY
}

# seconds CMD...: the fastest run of CMD.
seconds() { time_runs "" "$@"; }

# seconds_into_new_folder PARENT CMD...: the fastest run of an extraction into a new folder
# under PARENT ("{dest}" in CMD).
seconds_into_new_folder() { time_runs "$@"; }
