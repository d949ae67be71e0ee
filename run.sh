#!/usr/bin/env bash
# Installs what is missing, builds Vortel and starts it, with ARCHIVE opened when given.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/app/vortel "$@"
