#!/usr/bin/env bash
# Installs the Debian packages Vortel needs to build, run and test.
# Enables Debian's non-free component (RAR support) for the mirror this machine already uses.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libarchive-dev libunrar-dev zlib1g-dev libbz2-dev libzstd-dev liblzma-dev libssl-dev
  qt6-base-dev libxcb1-dev qt6-tools-dev libqt6uitools6 libqt6opengl6-dev qt6-l10n-tools qt6-translations-l10n libgtest-dev libgmock-dev
  zip unzip 7zip rar unrar libarchive-tools tar xz-utils bzip2 zstd gzip python3
  desktop-file-utils clang-14 libclang-rt-14-dev xvfb x11-utils xdotool imagemagick
  adwaita-icon-theme hicolor-icon-theme fonts-dejavu-core fonts-droid-fallback shared-mime-info xdg-utils
  libqt6svg6 locales
  thunar dbus-daemon dbus-session-bus-common
)

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A German locale, for the tests that check that failure reasons do not follow the locale.
german_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || "${SUDO[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
}
[ ${#missing[@]} -eq 0 ] && { german_locale; exit 0; }

# RAR's library and tools live in the non-free component.
nonfree=/etc/apt/sources.list.d/vortel-non-free.sources
if [ ! -e "$nonfree" ]; then
  src=/etc/apt/sources.list.d/debian.sources
  uris=$(awk '/^URIs:/{print $2; exit}' "$src")
  suites=$(awk '/^Suites:/{sub(/^Suites:[ \t]*/,""); print; exit}' "$src")
  keyring=$(awk '/^Signed-By:/{print $2; exit}' "$src")
  {
    echo "Types: deb"
    echo "URIs: $uris"
    echo "Suites: $suites"
    echo "Components: non-free"
    [ -n "$keyring" ] && echo "Signed-By: $keyring"
  } | "${SUDO[@]}" tee "$nonfree" >/dev/null
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
german_locale
