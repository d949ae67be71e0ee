#!/usr/bin/env bash
# The program on a real X server, checked by eye: help opened from F1 in a stand-in browser that
# a temporary XDG folder names the desktop's handler of HTML pages (English and German), and the
# German main window listing files of mixed types and sizes.
# Needs an X server on $DISPLAY (Xvfb :N -screen 0 1280x900x24), xdotool, ImageMagick's import
# and zip. Usage: xvfb_desktop.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
env=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$env"
}
trap cleanup EXIT

mkdir -p "$env/data/applications" "$env/run"
chmod 700 "$env/run"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export XDG_DATA_HOME="$env/data" XDG_RUNTIME_DIR="$env/run" QT_QPA_PLATFORM=xcb
cat > "$env/data/applications/vortel-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test Browser
Exec=$build/tests/app/vortel-test-browser %u
MimeType=text/html;
NoDisplay=true
DESKTOP

# help-LANG.png: F1 in a fresh start of the program speaking LANG.
help_shot() {
  local language=$1
  export XDG_CONFIG_HOME="$env/config-$language"
  mkdir -p "$XDG_CONFIG_HOME"
  xdg-mime default vortel-test-browser.desktop text/html
  LANGUAGE=$language LANG=$2 LC_ALL=$2 "$build/app/vortel" &
  local vortel=$!
  pids+=($vortel)
  local window
  window=$(xdotool search --sync --onlyvisible --name 'Vortel' | head -1)
  sleep 1
  xdotool windowfocus --sync "$window" key F1
  local browser
  browser=$(xdotool search --sync --onlyvisible --name '^vortel-test-browser' | head -1)
  pids+=("$(xdotool getwindowpid "$browser")")
  sleep 1
  import -window root "$out/help-$language.png"
  kill "$vortel" "${pids[-1]}"
}
help_shot en C.UTF-8
help_shot de de_DE.UTF-8

# main-de.png: the German main window over an archive of mixed types and sizes.
mkdir -p "$env/files/Ordner"
head -c 50000 /dev/zero | tr '\0' 'x' > "$env/files/Bericht.html"
head -c 1536 /dev/urandom > "$env/files/Foto.png"
printf x > "$env/files/notiz.txt"
head -c 2500000 /dev/urandom > "$env/files/Handbuch.pdf"
head -c 700 /dev/urandom > "$env/files/Tabelle.csv"
printf 'a\n' > "$env/files/Ordner/liesmich.txt"
(cd "$env/files" && zip -q -r -0 "$env/gemischt.zip" .)
export XDG_CONFIG_HOME="$env/config-de"
LANGUAGE=de LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 "$build/app/vortel" "$env/gemischt.zip" &
pids+=($!)
xdotool search --sync --onlyvisible --name 'gemischt' >/dev/null
sleep 2
import -window root "$out/main-de.png"
