#!/usr/bin/env bash
# Viewing and dragging out on a real X server, checked by eye and by the drop target's output.
# Needs an X server on $DISPLAY (Xvfb :N -screen 0 1280x900x24), xdotool and ImageMagick's import.
# Usage: xvfb_view_drag.sh BUILD_DIR OUT_DIR
# - Views /docs/report.txt of a test archive; a viewer set as the desktop's default for text
#   (xmessage, through a temporary XDG_DATA_HOME and xdg-mime) shows it: OUT_DIR/view.png.
# - Drags the rows photos and a.txt onto the window of another program (vortel-drop-target),
#   which prints what it received and found: OUT_DIR/drop.txt, OUT_DIR/drag.png.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
# shellcheck source=xvfb_lib.sh
. "$(dirname "$0")/xvfb_lib.sh"

mkdir -p "$env/data/applications" "$env/config" "$env/run"
chmod 700 "$env/run"
export XDG_DATA_HOME="$env/data" XDG_CONFIG_HOME="$env/config" XDG_RUNTIME_DIR="$env/run"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
cat > "$env/data/applications/vortel-test-viewer.desktop" <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Test Viewer
Exec=xmessage -title vortel-test-viewer -geometry +560+540 -default okay -file %f
MimeType=text/plain;
NoDisplay=true
DESKTOP
xdg-mime default vortel-test-viewer.desktop text/plain

"$build/app/vortel" "$build/fixtures/viewdrag/tree.zip" &
pids+=($!)
within 60 shown '^tree\.zip ' || fail "no main window for the archive"
window=$(windows '^tree\.zip ' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# The table's first row and the height of a row, as the main window lays them out.
row() { echo $((X + 55)) $((Y + 131 + 22 * $1)); }
doubleclick() { xdotool mousemove $(row "$1") click --repeat 2 --delay 80 1; }
# Row N is drawn selected: the highlight's blue right of its name.
selected() {
  local x y
  read -r x y <<<"$(row "$1")"
  import -window root -crop "1x1+$((x + 250))+$y" -depth 8 txt:- 2>/dev/null |
    awk -F'[(,)]' 'NR == 2 { exit !($4 > $2 + 60) }'
}
# Clicks row N until it shows selected: a click before the listing has drawn it does nothing.
select_row() { xdotool mousemove $(row "$1") click 1; within 2 selected "$1"; }

# Root rows: docs, other, photos, README, a.txt. In /docs: .., Makefile, report.txt.
within 60 select_row 0 || fail "the rows were never drawn"
doubleclick 0
within 30 select_row 2 || fail "/docs was not shown"
doubleclick 2
within 60 shown vortel-test-viewer || fail "viewing report.txt showed no viewer"
until_settled 30
import -window root "$out/view.png"
# Closed as its user would: a viewer that ends with an error may be taken for one that failed.
xdotool windowfocus --sync "$(windows vortel-test-viewer | head -1)" key Return
within 30 eval '! shown vortel-test-viewer' || fail "the viewer stays"
doubleclick 0
within 30 select_row 4 || fail "the root folder was not shown again"

"$build/tests/app/vortel-drop-target" 950 620 120 > "$out/drop.txt" &
target=$!
pids+=("$target")
within 60 shown vortel-drop-target || fail "the drop target shows no window"
xdotool keydown ctrl mousemove $(row 2) click 1 keyup ctrl
# The press starts on the other selected row: a second press on photos now would be a double-click.
read -r x y <<<"$(row 4)"
xdotool mousemove "$x" "$y" mousedown 1
for i in $(seq 1 20); do xdotool mousemove $((x + (1100 - x) * i / 20)) $((y + (750 - y) * i / 20)); done
# Keep moving over the target until it has taken the drag.
over() { grep -qx over "$out/drop.txt" || { xdotool mousemove 1100 750 mousemove 1101 750; false; }; }
within 60 over || fail "the drag never reached the target"
until_settled 30
import -window root "$out/drag.png"
xdotool mouseup 1
wait "$target"
cat "$out/drop.txt"
