#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the whole test suite; then runs it again
# in a build with AddressSanitizer and UndefinedBehaviorSanitizer, and builds what lies below the
# application without Qt.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/app/lsan.supp"
# The same tests again, the application's among them, with AddressSanitizer and
# UndefinedBehaviorSanitizer (the application named: an older build-asan was made without it).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTEL_SANITIZE=ON -DVORTEL_BUILD_APP=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=OFF >/dev/null
cmake --build build-asan -j "$jobs"
# Dragging a 200 MiB member out decompresses it twice over; under the sanitizers that takes
# minutes, so it runs in the build above only.
ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '^app_xvfb_drag_out$'

# Qt is hidden from this build: everything below the application must build without it.
cmake -S . -B build-noqt -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTEL_BUILD_APP=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
cmake --build build-noqt -j "$jobs"

# Hostile input: replay the fuzzers' regression inputs, then fuzz every reader for a minute.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTEL_FUZZ=ON -DVORTEL_BUILD_APP=OFF -DVORTEL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
tests/fuzz/run.sh build-fuzz build/fixtures
