#!/usr/bin/env bash
# The program on a real X server, checked by eye: help opened from F1 in a stand-in browser that
# a temporary XDG folder names the desktop's handler of HTML pages (English and German), and the
# German main window listing files of mixed types and sizes.
# Needs an X server on $DISPLAY (Xvfb :N -screen 0 1280x900x24), xdotool, ImageMagick's import
# and zip. Usage: xvfb_desktop.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
# shellcheck source=xvfb_lib.sh
. "$(dirname "$0")/xvfb_lib.sh"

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
  within 60 shown 'Vortel' || fail "no main window"
  local window
  window=$(windows 'Vortel' | head -1)
  # F1 before the window takes keys is lost: press it until the browser comes.
  press_f1() { xdotool windowfocus --sync "$window" key F1; within 5 shown '^vortel-test-browser'; }
  within 60 press_f1 || fail "F1 opened no browser"
  local browser
  browser=$(windows '^vortel-test-browser' | head -1)
  pids+=("$(xdotool getwindowpid "$browser")")
  until_settled 30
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
within 60 shown 'gemischt' || fail "no main window for the archive"
until_settled 30
import -window root "$out/main-de.png"
