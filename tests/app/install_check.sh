#!/usr/bin/env bash
# Installs the build into temporary prefixes, as a user install to ~/.local would, and checks
# that the desktop sees everything: program, desktop file naming it, MIME types, icon, layouts
# and language files; and that the real xdg-open (outside a known desktop) and gio open start
# the program the installed desktop file names.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "install check: $*" >&2; exit 1; }

# Opens ARCHIVE with TOOL through the installed desktop file, in XDG folders of our own that name
# it the default for the archive's type; the installed program is replaced by a stand-in that
# writes down its arguments, so the check sees which program was started with what.
opens_with() {
  local tool=$1 prefix=$2 archive=$3 config="$work/config"
  rm -rf "$config" && mkdir -p "$config"
  local type
  type=$(env XDG_DATA_DIRS=/usr/share xdg-mime query filetype "$archive")
  printf '[Default Applications]\n%s=vortel.desktop\n' "$type" > "$config/mimeapps.list"
  rm -f "$prefix/started"
  local run=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID
    -u DBUS_SESSION_BUS_ADDRESS DISPLAY=:0 XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$prefix/share"
    XDG_DATA_DIRS=/usr/share)
  case $tool in
    xdg-open) "${run[@]}" xdg-open "$archive" || fail "xdg-open $archive failed under $prefix" ;;
    gio) "${run[@]}" gio open "$archive" || fail "gio open $archive failed under $prefix" ;;
  esac
  for _ in $(seq 100); do [ -s "$prefix/started" ] && break; sleep 0.1; done
  [ "$(cat "$prefix/started" 2>/dev/null)" = "$archive" ] ||
    fail "$tool did not start the installed program with $archive under $prefix"
}

check_prefix() {
  local prefix=$1
  cmake --install "$build" --prefix "$prefix" >/dev/null
  for file in bin/vortel share/applications/vortel.desktop share/mime/packages/vortel.xml \
    share/icons/hicolor/scalable/apps/vortel.svg share/vortel/voMain.ui share/vortel/voMainMenu.ui \
    share/vortel/DE-voMainMenu.strings share/vortel/DE-voMessages.strings share/vortel/icons/vortel.svg; do
    [ -s "$prefix/$file" ] || fail "$file is missing"
  done
  [ -x "$prefix/bin/vortel" ] || fail "bin/vortel is not executable"
  local desktop="$prefix/share/applications/vortel.desktop"
  desktop-file-validate "$desktop" || fail "the installed desktop file is not valid"
  grep -q "^Exec=.*$prefix/bin/vortel\"\? %F\$" "$desktop" ||
    fail "Exec does not name the installed program: $(grep ^Exec "$desktop")"
  grep -qx "Icon=vortel" "$desktop" || fail "the desktop file does not name the installed icon"
  # The database built from the MIME XML maps .zipx to ZIP.
  grep -q "zipx" "$prefix/share/mime/globs2" || fail "the MIME database has no .zipx"

  printf '#!/bin/sh\nprintf %%s "$*" > "%s/started"\n' "$prefix" > "$prefix/bin/vortel"
  local archive="$work/an archive.rar"
  cp "$build/fixtures/basic.rar" "$archive"
  opens_with gio "$prefix" "$archive"
  # xdg-open's fallback splits the Exec line at blanks, so it cannot start a program whose path
  # holds one; every other path must start there.
  case $prefix in *" "*) ;; *) opens_with xdg-open "$prefix" "$archive" ;; esac
  echo "installed and checked under $prefix"
}

check_prefix "$work/plain"
check_prefix "$work/with space"
