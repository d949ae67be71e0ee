#!/usr/bin/env bash
# Dragging rows out onto Thunar (Debian's, on an Xvfb and a D-Bus session of their own), which
# prefers text/uri-list over direct saving and reads the list while the pointer moves:
# - "small ü.txt" arrives byte-identical, with the archive's mode;
# - big.txt (200 MiB) arrives byte-identical, or the user is told in words that Thunar stopped
#   waiting; while it is being copied out of the archive nothing is in Thunar's folder, and at
#   the end nothing partial is.
# Skipped (status 77) without Xvfb, xdotool, Thunar or dbus-daemon.
# Usage: xvfb_thunar.sh BUILD_DIR [SCREENSHOT_DIR]
set -euo pipefail
for tool in Xvfb xdotool thunar dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
build=$(cd "$1" && pwd)
shots=${2:-}
archive="$build/fixtures/dragout/big.tar.bz2"
size=$((200 * 1024 * 1024))
# shellcheck source=xvfb_lib.sh
. "$(dirname "$0")/xvfb_lib.sh"
start_xvfb

mkdir -p "$env/config" "$env/data" "$env/cache" "$env/run" "$env/tmp" "$env/home/dest"
chmod 700 "$env/run" "$env/tmp"
export HOME="$env/home" XDG_CONFIG_HOME="$env/config" XDG_DATA_HOME="$env/data" XDG_CACHE_HOME="$env/cache"
export XDG_RUNTIME_DIR="$env/run" TMPDIR="$env/tmp" LC_ALL=C.UTF-8 NO_AT_BRIDGE=1
dest="$env/home/dest"

# Thunar on a session bus of its own, showing the empty destination folder at the right. The
# bus is started here rather than by dbus-run-session, so that ending it is in this script's
# hands too.
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$env/bus.address" 4>"$env/bus.pid"
pids+=("$(cat "$env/bus.pid")")
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$env/bus.address")
export DBUS_SESSION_BUS_ADDRESS
thunar "$dest" >"$env/thunar.log" 2>&1 &
pids=("$!" "${pids[@]}")
within 60 shown '^dest - Thunar$' || fail "Thunar's window did not come up"
thunar_window=$(windows '^dest - Thunar$' | head -1)
xdotool windowmove --sync "$thunar_window" 700 80 windowsize --sync "$thunar_window" 560 500
# Somewhere in the empty part of its file view.
drop_x=1000 drop_y=450

QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="vortel.alerts.info=true;qt.qpa.xdnd=true" \
  "$build/app/vortel" "$archive" 2>"$env/vortel.log" &
pids+=($!)
vortel=$!
within 60 shown '^big\.tar\.bz2 ' || fail "the program shows no window for the archive"
window=$(windows '^big\.tar\.bz2 ' | head -1)
xdotool windowmove --sync "$window" 20 80
eval "$(xdotool getwindowgeometry --shell "$window")"
row() { echo $((X + 55)) $((Y + 131 + 22 * $1)); }  # rows: big.txt, small.txt

same_big() { cmp -s <(yes "vortel xds data" | head -c "$size") "$1"; }

lines() { wc -l <"$env/vortel.log"; }
since() { tail -n +"$(($1 + 1))" "$env/vortel.log"; }
# Presses on row $1 and moves the pointer until the drag has begun, then over Thunar's view
# until Thunar has read what the drag offers and answered, then releases.
drag_row() {
  read -r x y <<<"$(row "$1")"
  local start i attempt
  start=$(lines)
  # Pressed without a click just before it, which would make a double click that views the row;
  # pressed again while the table is still being filled.
  for attempt in $(seq 1 20); do
    xdotool mousemove "$x" "$y" mousedown 1
    for i in $(seq 1 40); do
      since "$start" | grep -q 'sending Xdnd' && break 2
      xdotool mousemove $((x + i)) "$y"
      sleep 0.05
    done
    xdotool mouseup 1
  done
  since "$start" | grep -q 'sending Xdnd' || fail "the drag did not begin"
  # Thunar answers a position before it has read the list: its answers after the read count.
  start=$(lines)
  answered() { since "$start" | sed -n '/handle selection request/,$p' | grep -c 'received XdndStatus'; }
  for i in $(seq 1 300); do
    [ "$(answered)" -ge 3 ] && break
    xdotool mousemove $((drop_x + i % 5)) "$drop_y"
    sleep 0.05
  done
  [ "$(answered)" -ge 3 ] || fail "Thunar did not look at the drag"
  [ -n "$shots" ] && import -window root "$shots/thunar-drag-$1.png"
  xdotool mouseup 1
}

# The small member.
drag_row 1
small="$dest/small ü.txt"
within 120 test -f "$small" || fail "the small member did not arrive: $(ls -A "$dest")"
within 30 test "$(cat "$small")" = "a small member behind a large one" || fail "the small member differs"
[ "$(stat -c %a "$small")" = 640 ] || fail "the small member has mode $(stat -c %a "$small"), not the archive's 640"
echo "small member: arrived whole, with the archive's mode"
rm -f "$small"

# The large member: nothing in the folder while it is copied out of the archive.
drag_row 0
partial=0
for i in $(seq 1 3000); do
  listing=$(ls -A "$dest")
  [ "$listing" = big.txt ] && break
  [ -n "$listing" ] && partial=1
  grep -q "stopped waiting before the file was ready" "$env/vortel.log" && break
  kill -0 "$vortel" 2>/dev/null || fail "Vortel ended"
  [ "$i" = 10 ] && [ -n "$shots" ] && import -window root "$shots/thunar-waiting.png"
  sleep 0.1
done
[ "$partial" = 0 ] || fail "something was in the folder before the copy was whole: $(ls -A "$dest")"
if grep -q "stopped waiting before the file was ready" "$env/vortel.log"; then
  echo "large member: Thunar stopped waiting and the user was told"
else
  # Thunar copies or moves the whole file, under its final name.
  within 120 test "$(stat -c %s "$dest/big.txt" 2>/dev/null)" = "$size" || fail "big.txt is not whole"
  within 60 test -z "$(ls -A "$dest" | grep -vx big.txt)" || fail "more than big.txt in the folder: $(ls -A "$dest")"
  same_big "$dest/big.txt" || fail "big.txt differs"
  echo "large member: arrived whole"
fi
[ -n "$shots" ] && import -window root "$shots/thunar-done.png"
if grep -q "unable to load this file (a)" "$env/vortel.log"; then fail "the load-failure alert was shown"; fi

kill -TERM "$vortel"
wait "$vortel" || true
[ -z "$(ls -A "$env/tmp")" ] || fail "left in the temporary folder: $(find "$env/tmp")"
echo "no copy left after quitting"
