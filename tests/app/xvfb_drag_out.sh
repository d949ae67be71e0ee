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
env=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$env"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$env/vortel.log" ] && cat "$env/vortel.log"; exit 1; }

# A display number nobody uses, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$env/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$env/display" ] && break; sleep 0.1; done
[ -s "$env/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$env/display")"

mkdir -p "$env/config" "$env/run" "$env/tmp" "$env/dest"
chmod 700 "$env/run" "$env/tmp"
export XDG_CONFIG_HOME="$env/config" XDG_RUNTIME_DIR="$env/run" TMPDIR="$env/tmp"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 QT_LOGGING_RULES="vortel.alerts.info=true"

"$build/app/vortel" "$archive" 2>"$env/vortel.log" &
vortel=$!
pids+=("$vortel")
window=$(xdotool search --sync --onlyvisible --name '^Vortel' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
read -r rx ry <<<"$((X + 55)) $((Y + 131))"  # the first row: big.txt

# Files below the drop folders of the private folder (copies, whole or in the making).
copies() { find "$env/tmp" -path '*/drop-*' -type f 2>/dev/null | wc -l; }
same() { cmp -s <(yes "vortel xds data" | head -c "$size") "$1"; }
drag_to_target() {
  xdotool search --sync --onlyvisible --name vortel-drop-target >/dev/null
  sleep 0.5
  xdotool mousemove "$rx" "$ry" click 1
  sleep 0.3
  xdotool mousemove "$rx" "$ry" mousedown 1
  for i in $(seq 1 15); do
    xdotool mousemove $((rx + (1050 - rx) * i / 15)) $((ry + (700 - ry) * i / 15))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}

# Direct saving.
"$build/tests/app/vortel-drop-target" 900 560 30 --direct-save "$env/dest" >"$env/xds.txt" &
target=$!
pids+=("$target")
drag_to_target
sleep 0.5
[ -n "$shots" ] && import -window root "$shots/xds-progress.png"
wait "$target" || fail "the direct-save target got nothing: $(cat "$env/xds.txt")"
grep -qx "suggested big.txt" "$env/xds.txt" || fail "no suggested name: $(cat "$env/xds.txt")"
grep -qx "direct save S" "$env/xds.txt" || fail "direct save refused: $(cat "$env/xds.txt")"
# Written under a temporary name and renamed when whole.
for _ in $(seq 1 300); do [ -f "$env/dest/big.txt" ] && break; sleep 0.1; done
[ "$(stat -c %s "$env/dest/big.txt" 2>/dev/null)" = "$size" ] || fail "the saved file is not whole"
same "$env/dest/big.txt" || fail "the saved file differs"
[ "$(ls -A "$env/dest")" = big.txt ] || fail "more than the file in the folder: $(ls -A "$env/dest")"
for _ in $(seq 1 50); do [ "$(copies)" = 0 ] && break; sleep 0.1; done
[ "$(copies)" = 0 ] || fail "a copy stayed in the private folder after direct saving"
echo "direct save: whole file in the target's folder, no copy left"
sleep 1

# text/uri-list only.
"$build/tests/app/vortel-drop-target" 900 560 30 >"$env/uri.txt" &
target=$!
pids+=("$target")
drag_to_target
wait "$target" || true
if grep -qx "dropped 1" "$env/uri.txt"; then
  path=$(sed -n 's/: [0-9]* bytes$//p' "$env/uri.txt" | head -1)
  [ -n "$path" ] && same "$path" || fail "the file handed over is not whole: $(cat "$env/uri.txt")"
  echo "uri-list: the file was ready in time and whole"
else
  for _ in $(seq 1 100); do grep -q "stopped waiting before the file was ready" "$env/vortel.log" && break; sleep 0.1; done
  grep -q "stopped waiting before the file was ready" "$env/vortel.log" || fail "no word that the target gave up"
  for _ in $(seq 1 50); do [ "$(copies)" = 0 ] && break; sleep 0.1; done
  [ "$(copies)" = 0 ] || fail "an undelivered copy stayed in the private folder"
  echo "uri-list: the target gave up, the user was told, the copy went"
fi
if grep -q "unable to load this file (a)" "$env/vortel.log"; then fail "the load-failure alert was shown"; fi

kill -TERM "$vortel"
wait "$vortel" || true
[ -z "$(ls -A "$env/tmp")" ] || fail "left in the temporary folder: $(find "$env/tmp")"
echo "no copy left after quitting"
