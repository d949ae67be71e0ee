#!/usr/bin/env bash
# Installs what is missing, builds Vortel and starts it, with ARCHIVE opened when given.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/app/vortel ]; then
  exec build/app/vortel "$@"
fi
# Until the window lands, show what the engines make of the archive.
exec build/tests/vortel-probe list "${1:-build/fixtures/basic.zip}"
