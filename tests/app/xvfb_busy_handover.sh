#!/usr/bin/env bash
# A second start of the program during an extraction, with both programs real and a real X
# server (Xvfb), driven with xdotool:
# - the first program extracts a slow archive with Extract All;
# - a close request for its window (what the close button sends) brings the quit question,
#   which Escape answers with Cancel: the extraction goes on;
# - a second start with another archive ends at once with 0 and the extraction goes on;
# - when the extraction has ended, completely, the first program shows the other archive;
# - a third start hands the slow archive over again; during its extraction Stop and Quit, the
#   quit question's other answer, ends the program at once (exit 0), leaving no partial file.
# Usage: xvfb_busy_handover.sh BUILD_DIR. Exits 77 (skipped) without Xvfb, xdotool or xprop.
# The server takes a free display number, or $VORTEL_TEST_DISPLAY when it is set.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool xprop python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

env=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$env"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$env"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -20 "$log"; } >&2
  done
  exit 1
}
# Polls a condition for up to $1 seconds.
within() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

if [ -n "${VORTEL_TEST_DISPLAY:-}" ]; then
  Xvfb ":$VORTEL_TEST_DISPLAY" -screen 0 1280x900x24 -nolisten tcp 2>"$env/xvfb.log" &
  pids+=($!)
  export DISPLAY=":$VORTEL_TEST_DISPLAY"
else
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$env/display" 2>"$env/xvfb.log" &
  pids+=($!)
  within 10 test -s "$env/display" || fail "Xvfb did not start: $(cat "$env/xvfb.log")"
  export DISPLAY=":$(cat "$env/display")"
fi
within 10 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no X server on $DISPLAY"

mkdir -p "$env/config/vortel" "$env/run" "$env/dest"
chmod 700 "$env/run"
# The folder chooser opens in the last folder chosen: Return takes it, nothing is typed.
printf '[General]\nvortel.sd=%s\n' "$env/dest" >"$env/config/vortel/vortel.ini"
export XDG_CONFIG_HOME="$env/config" XDG_RUNTIME_DIR="$env/run" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
cp "$build/fixtures/busy/slow.tar.bz2" "$env/slow.tar.bz2"
cp "$build/fixtures/app/one.zip" "$env/other.zip"

# Visible windows with exactly this name, one id a line.
windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
shown() { [ -n "$(windows "$1")" ]; }
title() { xdotool getwindowname "$main" 2>/dev/null; }
titled() { [[ "$(title)" == "$1 "* ]]; }

"$build/app/vortel" "$env/slow.tar.bz2" 2>"$env/first.log" &
first=$!
pids+=("$first")
within 20 shown '^slow\.tar\.bz2 ' || fail "the first program shows no window"
main=$(windows '^slow\.tar\.bz2 ' | head -1)
eval "$(xdotool getwindowgeometry --shell "$main")"

# Extract All into $env/dest, once the listing has ended and the button takes clicks; the
# progress sheet is then the one window named like the program.
extractAll() {
  local chooser=
  for _ in $(seq 1 60); do
    xdotool mousemove $((X + 430)) $((Y + 48)) click 1
    if within 1 shown '^Extract All To$'; then
      chooser=$(windows '^Extract All To$' | head -1)
      break
    fi
  done
  [ -n "$chooser" ] || fail "Extract All brought no folder chooser"
  xdotool windowfocus --sync "$chooser" key Return
  within 10 shown '^Vortel$' || fail "no progress sheet"
  progress=$(windows '^Vortel$' | head -1)
}
extractAll

# The window system asks to close the main window: the quit question comes, as a sheet on the
# progress sheet.
python3 "$here/x_close_request.py" "$main"
question=
sheetOnProgress() {
  for window in $(windows '^Vortel$'); do
    [ "$window" = "$progress" ] && continue
    if xprop -id "$window" WM_TRANSIENT_FOR | grep -q "$(printf '0x%x' "$progress")"; then
      question=$window
      return 0
    fi
  done
  return 1
}
within 10 sheetOnProgress || fail "closing the window during the extraction asked nothing"
xdotool windowfocus --sync "$question" key Escape
onlyProgress() { [ -z "$(windows '^Vortel$' | grep -vx "$progress")" ]; }
within 10 onlyProgress || fail "the quit question stays after Cancel"
kill -0 "$first" 2>/dev/null || fail "the first program ended after Cancel"

# A second start with another archive ends at once; the extraction goes on.
timeout 20 "$build/app/vortel" "$env/other.zip" 2>"$env/second.log" || fail "the second start ended with $?"
windows '^Vortel$' | grep -qx "$progress" || fail "the extraction ended before the second start; it was too quick"
titled slow.tar.bz2 || fail "the main window shows '$(title)' while the extraction runs"

# When it has ended, the first program opens the other archive.
within 60 titled other.zip || fail "the other archive was not opened after the extraction; the title is '$(title)'"
[ "$(stat -c %s "$env/dest/big.bin")" = $((800 * 1024 * 1024)) ] || fail "big.bin is incomplete"
[ "$(cat "$env/dest/last.txt")" = "the last member" ] || fail "last.txt was not extracted"
kill -0 "$first" 2>/dev/null || fail "the first program has ended"

timeout 20 "$build/app/vortel" "$env/slow.tar.bz2" 2>"$env/third.log" || fail "the third start ended with $?"
within 20 titled slow.tar.bz2 || fail "the slow archive was not opened again"
rm -r "${env:?}/dest/"*
extractAll
python3 "$here/x_close_request.py" "$main"
within 10 sheetOnProgress || fail "closing the window during the second extraction asked nothing"
# Cancel is the default button; Stop and Quit stands before it.
xdotool windowfocus --sync "$question" key shift+Tab space
ended() { ! kill -0 "$first" 2>/dev/null; }
within 20 ended || fail "Stop and Quit did not end the program"
wait "$first" || fail "the first program ended with $? after Stop and Quit"
[ -z "$(ls -A "$env/dest")" ] || fail "the stopped extraction left $(ls -A "$env/dest")"
echo "ok"
