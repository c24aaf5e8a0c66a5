#!/usr/bin/env bash
# Installs what the demo needs (scripts/install-deps.sh --demo), builds
# ycfilter and the plug-ins and runs the built-in demo: every plug-in on a
# noisy test clip, with speed and PSNR per plug-in.
#
# A build folder made by scripts/build.sh native keeps its settings (and its
# tests); a fresh one is configured without the tests, which need packages
# the demo does not (scripts/test.sh installs and builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --demo
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_BUILD_TESTS=OFF > /dev/null
fi
cmake --build build -j "${JOBS:-$(nproc)}" --target ycfilter Brackmoor Gorsevale Loamwick \
  Nettlecombe Nettlecombe_light
exec build/bin/ycfilter demo "$@"
