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
env=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$env"
}
trap cleanup EXIT

mkdir -p "$env/data/applications" "$env/config" "$env/run"
chmod 700 "$env/run"
export XDG_DATA_HOME="$env/data" XDG_CONFIG_HOME="$env/config" XDG_RUNTIME_DIR="$env/run"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
cat > "$env/data/applications/vortel-test-viewer.desktop" <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Test Viewer
Exec=xmessage -title vortel-test-viewer -geometry +560+540 -file %f
MimeType=text/plain;
NoDisplay=true
DESKTOP
xdg-mime default vortel-test-viewer.desktop text/plain

"$build/app/vortel" "$build/fixtures/viewdrag/tree.zip" &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Vortel' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
# The table's first row and the height of a row, as the main window lays them out.
row() { echo $((X + 55)) $((Y + 131 + 22 * $1)); }

# Root rows: docs, other, photos, README, a.txt. In /docs: .., Makefile, report.txt.
xdotool mousemove $(row 0) click --repeat 2 --delay 80 1
sleep 1
xdotool mousemove $(row 2) click --repeat 2 --delay 80 1
xdotool search --sync --onlyvisible --name vortel-test-viewer >/dev/null
sleep 1
import -window root "$out/view.png"
xdotool search --name vortel-test-viewer windowkill %@  # the viewer is the desktop's, not ours to wait for
xdotool mousemove $(row 0) click --repeat 2 --delay 80 1
sleep 1

"$build/tests/app/vortel-drop-target" 950 620 30 > "$out/drop.txt" &
target=$!
pids+=("$target")
xdotool search --sync --onlyvisible --name vortel-drop-target >/dev/null
sleep 1
xdotool mousemove $(row 2) click 1
xdotool keydown ctrl mousemove $(row 4) click 1 keyup ctrl
sleep 0.3
read -r x y <<<"$(row 4)"
xdotool mousemove "$x" "$y" mousedown 1
for i in $(seq 1 20); do
  xdotool mousemove $((x + (1100 - x) * i / 20)) $((y + (750 - y) * i / 20))
  sleep 0.05
done
sleep 0.3
import -window root "$out/drag.png"
xdotool mouseup 1
wait "$target"
cat "$out/drop.txt"
