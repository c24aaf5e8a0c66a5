#!/usr/bin/env bash
# Installs what is missing, builds the native target and runs the built-in
# demo: every plug-in on a noisy test clip, with speed and PSNR per plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh native
exec build/bin/ycfilter demo "$@"
