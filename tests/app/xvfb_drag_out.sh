#!/usr/bin/env bash
# Dragging a 200 MiB member out on a real X server (an Xvfb of its own), onto the window of
# another program (vortel-drop-target):
# - a target that saves directly (XdndDirectSave0) gets "S" at once, and the member arrives
#   whole in the folder it named, after the drop; the copy begun with the drag is gone;
# - a target that takes text/uri-list only gets the file whole, or the user is told that it
#   stopped waiting; never the load-failure alert; no copy is left once the program has quit.
# Skipped (status 77) without Xvfb or xdotool.
# Usage: xvfb_drag_out.sh BUILD_DIR [SCREENSHOT_DIR]
set -euo pipefail
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
build=$(cd "$1" && pwd)
shots=${2:-}
archive="$build/fixtures/dragout/big.tar.bz2"
size=$((200 * 1024 * 1024))
# shellcheck source=xvfb_lib.sh
. "$(dirname "$0")/xvfb_lib.sh"
start_xvfb

mkdir -p "$env/config" "$env/run" "$env/tmp" "$env/dest"
chmod 700 "$env/run" "$env/tmp"
export XDG_CONFIG_HOME="$env/config" XDG_RUNTIME_DIR="$env/run" TMPDIR="$env/tmp"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 QT_LOGGING_RULES="vortel.alerts.info=true"

"$build/app/vortel" "$archive" 2>"$env/vortel.log" &
vortel=$!
pids+=("$vortel")
within 60 shown '^big\.tar\.bz2 ' || fail "the program shows no window for the archive"
window=$(windows '^big\.tar\.bz2 ' | head -1)
# No sheet on the main window (the listing's progress, or the last drag's work).
idle() { ! shown '^Vortel$'; }
eval "$(xdotool getwindowgeometry --shell "$window")"
read -r rx ry <<<"$((X + 55)) $((Y + 131))"  # the first row: big.txt

# Files below the drop folders of the private folder (copies, whole or in the making).
copies() { find "$env/tmp" -path '*/drop-*' -type f 2>/dev/null | wc -l; }
no_copies() { [ "$(copies)" = 0 ]; }
same() { cmp -s <(yes "vortel xds data" | head -c "$size") "$1"; }
# Drags the first row onto the target whose output is $1 and drops it there once the target has
# taken the drag. A press before the listing has drawn the row drags nothing, and a busy program
# may start the drag after the pointer stopped: so the pointer keeps moving over the target
# until it says "over", and a try that never gets there is let go and made again.
drag_to_target() {
  local output=$1
  xdotool search --sync --onlyvisible --name vortel-drop-target >/dev/null
  within 60 idle || fail "the main window keeps a sheet"
  local deadline=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$deadline" ]; do
    # A press on a row selects it, and moving on drags it.
    xdotool mousemove "$rx" "$ry" mousedown 1
    for i in $(seq 1 15); do
      xdotool mousemove $((rx + (1050 - rx) * i / 15)) $((ry + (700 - ry) * i / 15))
    done
    local tries=0
    while ! grep -qx over "$output" && [ $tries -lt 600 ]; do
      xdotool mousemove $((1050 + tries % 2)) 700
      sleep 0.05
      tries=$((tries + 1))
    done
    xdotool mouseup 1
    grep -qx over "$output" && return 0
  done
  fail "no drag reached the target"
}

# Direct saving.
"$build/tests/app/vortel-drop-target" 900 560 300 --direct-save "$env/dest" >"$env/xds.txt" &
target=$!
pids+=("$target")
drag_to_target "$env/xds.txt"
[ -n "$shots" ] && within 30 shown '^Vortel$' && import -window root "$shots/xds-progress.png"
wait "$target" || fail "the direct-save target got nothing: $(cat "$env/xds.txt")"
grep -qx "suggested big.txt" "$env/xds.txt" || fail "no suggested name: $(cat "$env/xds.txt")"
grep -qx "direct save S" "$env/xds.txt" || fail "direct save refused: $(cat "$env/xds.txt")"
# Written under a temporary name and renamed when whole.
whole() { [ "$(stat -c %s "$env/dest/big.txt" 2>/dev/null)" = "$size" ]; }
within 300 whole || fail "the saved file is not whole"
same "$env/dest/big.txt" || fail "the saved file differs"
[ "$(ls -A "$env/dest")" = big.txt ] || fail "more than the file in the folder: $(ls -A "$env/dest")"
within 60 no_copies || fail "a copy stayed in the private folder after direct saving"
echo "direct save: whole file in the target's folder, no copy left"

# text/uri-list only.
"$build/tests/app/vortel-drop-target" 900 560 300 >"$env/uri.txt" &
target=$!
pids+=("$target")
drag_to_target "$env/uri.txt"
wait "$target" || true
if grep -qx "dropped 1" "$env/uri.txt"; then
  path=$(sed -n 's/: [0-9]* bytes$//p' "$env/uri.txt" | head -1)
  [ -n "$path" ] && same "$path" || fail "the file handed over is not whole: $(cat "$env/uri.txt")"
  echo "uri-list: the file was ready in time and whole"
else
  told() { grep -q "stopped waiting before the file was ready" "$env/vortel.log"; }
  within 120 told || fail "no word that the target gave up"
  within 60 no_copies || fail "an undelivered copy stayed in the private folder"
  echo "uri-list: the target gave up, the user was told, the copy went"
fi
if grep -q "unable to load this file (a)" "$env/vortel.log"; then fail "the load-failure alert was shown"; fi

kill -TERM "$vortel"
wait "$vortel" || true
[ -z "$(ls -A "$env/tmp")" ] || fail "left in the temporary folder: $(find "$env/tmp")"
echo "no copy left after quitting"
