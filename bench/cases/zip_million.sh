#!/usr/bin/env bash
# Listing a ZIP archive of 1,000,000 empty members in 1,000 folders: the engine's listing alone
# against unzip -l (target 0.5), its peak memory per entry (target 300 bytes), and the main
# window's open until the root folder shows against the engine's listing (target 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/lib.sh"
work="$BENCH_OUT/zip_million"
mkdir -p "$work"
archive="$work/million.zip"
if [ ! -e "$archive" ]; then
  # Written record by record: zipfile takes many minutes for a million members.
  python3 - "$archive" <<'PY'
import struct, sys
local, central = bytearray(), bytearray()
for i in range(1000000):
    name = b"d%03d/f%07d.txt" % (i % 1000, i)
    offset = len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0, 0,
                           0, 0, 0o100644 << 16, offset) + name
count = 0xFFFF
zip64_end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, 1000000, 1000000, len(central), len(local))
locator = struct.pack("<IIQI", 0x07064B50, 0, len(local) + len(central), 1)
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, 0xFFFFFFFF, 0xFFFFFFFF, 0)
with open(sys.argv[1] + ".tmp", "wb") as f:
    f.write(local + central + zip64_end + locator + end)
PY
  mv "$archive.tmp" "$archive"
fi
lister="$VORTEL_BUILD/tests/engine-list"
best="" memory=""
for _ in $(seq "${BENCH_RUNS:-3}"); do
  read -r entries elapsed peak < <("$lister" "$archive")
  best=$(python3 -c "print(min(float(x) for x in '$best $elapsed'.split()))")
  memory=$peak
done
printf 'zip list 1000000 entries: engine\t%s\t%s\tunzip -l\n' "$best" "$(seconds unzip -l "$archive")"
printf 'zip list 1000000 entries: peak bytes per entry\t%s\t300\ttarget\n' \
  "$(python3 -c "print(round($memory / $entries))")"
driver="$VORTEL_BUILD/tests/app/vortel-app-bench"
shown=""
for _ in $(seq "${BENCH_RUNS:-3}"); do
  read -r seconds _ < <(QT_QPA_PLATFORM=offscreen VORTEL_RESOURCES="$root/resources" "$driver" "$archive" 2>/dev/null)
  shown=$(python3 -c "print(min(float(x) for x in '$shown $seconds'.split()))")
done
printf 'app open 1000000 entries: root shown\t%s\t%s\tengine listing\n' "$shown" "$best"
