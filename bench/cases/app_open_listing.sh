#!/usr/bin/env bash
# Opening a 100,000-entry ZIP archive in the main window (offscreen): seconds from the open
# request until the root folder shows (target 2 s), and the longest pause of the GUI thread
# while the listing runs (target 0.1 s, so the window keeps repainting). Best of $BENCH_RUNS
# for the first, worst of them for the second.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work="$BENCH_OUT/app"
mkdir -p "$work"
driver="$VORTEL_BUILD/tests/app/vortel-app-bench"
archive="$work/entries.zip"
if [ ! -e "$archive" ]; then
  python3 - "$archive" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + ".tmp", "w", zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr("d%03d/f%06d.txt" % (i % 100, i), b"")
PY
  mv "$archive.tmp" "$archive"
fi
best="" worst=""
for _ in $(seq "${BENCH_RUNS:-3}"); do
  read -r shown gap < <(QT_QPA_PLATFORM=offscreen VORTEL_RESOURCES="$root/resources" "$driver" "$archive" 2>/dev/null)
  best=$(python3 -c "print(min(float(x) for x in '$best $shown'.split()))")
  worst=$(python3 -c "print(max(float(x) for x in '$worst $gap'.split()))")
done
printf 'app open 100000 entries: root shown\t%s\t2.0\ttarget\n' "$best"
printf 'app open 100000 entries: longest GUI pause\t%s\t0.1\ttarget\n' "$worst"
