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

# shellcheck source=xvfb_lib.sh
. "$here/xvfb_lib.sh"
start_xvfb

mkdir -p "$env/config/vortel" "$env/run" "$env/dest"
chmod 700 "$env/run"
# The folder chooser opens in the last folder chosen: Return takes it, nothing is typed.
printf '[General]\nvortel.sd=%s\n' "$env/dest" >"$env/config/vortel/vortel.ini"
export XDG_CONFIG_HOME="$env/config" XDG_RUNTIME_DIR="$env/run" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
cp "$build/fixtures/busy/slow.tar.bz2" "$env/slow.tar.bz2"
cp "$build/fixtures/app/one.zip" "$env/other.zip"

title() { xdotool getwindowname "$main" 2>/dev/null; }
titled() { [[ "$(title)" == "$1 "* ]]; }

# The first program, showing the slow archive.
startFirst() {
  "$build/app/vortel" "$env/slow.tar.bz2" 2>"$env/first.log" &
  first=$!
  pids+=("$first")
  within 60 shown '^slow\.tar\.bz2 ' || fail "the first program shows no window"
  main=$(windows '^slow\.tar\.bz2 ' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$main")"
}

# Extract All into $env/dest, once the listing has ended and the button takes clicks; the
# progress sheet is then the one window named like the program.
extractAll() {
  local chooser= deadline=$((SECONDS + 120))
  while [ -z "$chooser" ] && [ "$SECONDS" -lt "$deadline" ]; do
    xdotool mousemove $((X + 430)) $((Y + 48)) click 1
    # A click before the button took clicks brings nothing; a later one goes to the chooser's
    # window-modal sheet and is refused.
    if within 5 shown '^Extract All To$'; then chooser=$(windows '^Extract All To$' | head -1); fi
  done
  [ -n "$chooser" ] || fail "Extract All brought no folder chooser"
  xdotool windowfocus --sync "$chooser" key Return
  within 60 shown '^Vortel$' || fail "no progress sheet"
  progress=$(windows '^Vortel$' | head -1)
}
stillExtracting() { windows '^Vortel$' | grep -qx "$progress"; }
# The steps below need the extraction still running; on a machine that lets it end first, the
# first program is ended and the steps are made again with a fresh one.
tooQuick() {
  echo "the extraction ended before $1; trying again"
  kill "$first" 2>/dev/null || true
  wait "$first" 2>/dev/null || true
  rm -rf "${env:?}/dest/"*
}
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
onlyProgress() { [ -z "$(windows '^Vortel$' | grep -vx "$progress")" ]; }
tries=0
while :; do
  tries=$((tries + 1))
  [ "$tries" -le 5 ] || fail "the extraction ended too soon in five tries"
  startFirst
  extractAll

  # The window system asks to close the main window: the quit question comes, as a sheet on
  # the progress sheet.
  python3 "$here/x_close_request.py" "$main"
  question=
  if ! within 60 sheetOnProgress; then
    stillExtracting && fail "closing the window during the extraction asked nothing"
    tooQuick "the close request"
    continue
  fi
  # The question goes by itself when the extraction ends meanwhile.
  xdotool windowfocus --sync "$question" key Escape || true
  within 60 onlyProgress || fail "the quit question stays after Cancel"
  kill -0 "$first" 2>/dev/null || fail "the first program ended after Cancel"

  # A second start with another archive ends at once; the extraction goes on.
  timeout 120 "$build/app/vortel" "$env/other.zip" 2>"$env/second.log" || fail "the second start ended with $?"
  stillExtracting && break
  tooQuick "the second start"
done
# The title read while the extraction still ran names the slow archive.
shownTitle=$(title)
if stillExtracting && [[ "$shownTitle" != "slow.tar.bz2 "* ]]; then
  fail "the main window shows '$shownTitle' while the extraction runs"
fi

# When it has ended, the first program opens the other archive.
within 300 titled other.zip || fail "the other archive was not opened after the extraction; the title is '$(title)'"
[ "$(stat -c %s "$env/dest/big.bin")" = $((800 * 1024 * 1024)) ] || fail "big.bin is incomplete"
[ "$(cat "$env/dest/last.txt")" = "the last member" ] || fail "last.txt was not extracted"
kill -0 "$first" 2>/dev/null || fail "the first program has ended"

timeout 120 "$build/app/vortel" "$env/slow.tar.bz2" 2>"$env/third.log" || fail "the third start ended with $?"
within 60 titled slow.tar.bz2 || fail "the slow archive was not opened again"
rm -r "${env:?}/dest/"*
extractAll
python3 "$here/x_close_request.py" "$main"
within 60 sheetOnProgress || fail "closing the window during the second extraction asked nothing"
# Cancel is the default button; Stop and Quit stands before it.
xdotool windowfocus --sync "$question" key shift+Tab space
ended() { ! kill -0 "$first" 2>/dev/null; }
within 60 ended || fail "Stop and Quit did not end the program"
wait "$first" || fail "the first program ended with $? after Stop and Quit"
[ -z "$(ls -A "$env/dest")" ] || fail "the stopped extraction left $(ls -A "$env/dest")"
echo "ok"
