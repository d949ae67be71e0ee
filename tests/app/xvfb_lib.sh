# Sourced by the scripts that drive the program on a real X server, after `set -euo pipefail`.
# Every wait polls a condition against a deadline in seconds: a busy machine may take many
# times longer than a quiet one, and a fixed sleep would then be too short.
#
# Gives: $env (a private folder, removed at exit with every process listed in pids), fail,
# within, settled, until_settled, windows, shown, and start_xvfb (which sets DISPLAY).

env=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$env"
}
trap cleanup EXIT

# Says what failed, with the tail of every log in $env, and exits 1.
fail() {
  echo "FAIL: $*" >&2
  for log in "$env"/*.log "$env"/*.txt; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -20 "$log"; } >&2
  done
  exit 1
}

# within SECONDS COMMAND...: runs COMMAND until it succeeds or SECONDS have passed.
within() {
  local deadline=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# The screen has stopped changing: two pictures of it a moment apart are the same. For pictures
# taken to be looked at; windows draw after they are mapped.
settled() {
  local before after
  before=$(import -window root rgb:- 2>/dev/null | md5sum)
  sleep 0.2
  after=$(import -window root rgb:- 2>/dev/null | md5sum)
  [ "$before" = "$after" ]
}

# Waits up to SECONDS for the screen to stop changing, before a picture; goes on regardless
# where something keeps moving (a blinking caret).
until_settled() { within "$1" settled || true; }

# An Xvfb of its own on a display number nobody uses (chosen by the server itself), or on
# $VORTEL_TEST_DISPLAY when that is set; waits until it answers.
start_xvfb() {
  if [ -n "${VORTEL_TEST_DISPLAY:-}" ]; then
    Xvfb ":$VORTEL_TEST_DISPLAY" -screen 0 1280x900x24 -nolisten tcp 2>"$env/xvfb.log" &
    pids+=($!)
    export DISPLAY=":$VORTEL_TEST_DISPLAY"
  else
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$env/display" 2>"$env/xvfb.log" &
    pids+=($!)
    within 60 test -s "$env/display" || fail "Xvfb did not start: $(cat "$env/xvfb.log")"
    export DISPLAY=":$(head -1 "$env/display")"
  fi
  within 60 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no X server on $DISPLAY"
}

# Visible windows whose name matches, one id a line.
windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
shown() { [ -n "$(windows "$1")" ]; }
