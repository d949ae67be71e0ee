#!/usr/bin/env bash
# Installs the build into a temporary prefix, as a user install to ~/.local would, and checks
# that the desktop sees everything: program, desktop file naming it, MIME types, icon, layouts
# and language files.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vortel install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }
for file in bin/vortel share/applications/vortel.desktop share/mime/packages/vortel.xml \
  share/icons/hicolor/scalable/apps/vortel.svg share/vortel/voMain.ui share/vortel/voMainMenu.ui \
  share/vortel/DE-voMainMenu.strings share/vortel/DE-voMessages.strings share/vortel/icons/vortel.svg; do
  [ -s "$prefix/$file" ] || fail "$file is missing"
done
[ -x "$prefix/bin/vortel" ] || fail "bin/vortel is not executable"
desktop="$prefix/share/applications/vortel.desktop"
desktop-file-validate "$desktop" || fail "the installed desktop file is not valid"
grep -qxF "Exec=\"$prefix/bin/vortel\" %F" "$desktop" || fail "Exec does not name the installed program: $(grep ^Exec "$desktop")"
grep -qx "Icon=vortel" "$desktop" || fail "the desktop file does not name the installed icon"
# The database built from the MIME XML maps .zipx to ZIP.
grep -q "zipx" "$prefix/share/mime/globs2" || fail "the MIME database has no .zipx"
echo "installed and checked under $prefix"
