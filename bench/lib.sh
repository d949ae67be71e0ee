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
