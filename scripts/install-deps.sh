#!/usr/bin/env bash
# Installs what building and testing blockdenoise needs on Debian 12, as root.
# Only missing packages are installed; a machine that has them all is left
# alone (no apt-get update either).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev llvm
  googletest libgtest-dev libbenchmark-dev libcli11-dev libstb-dev
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
  ffmpeg time
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  python3-distributed
  libjxl-testdata
  help2man dpkg-dev file
  libcpp-httplib-dev pkgconf zlib1g-dev
  chromium chromium-driver python3-selenium
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  echo "install-deps: installing ${missing[*]:-(package lists only)}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || apt-get install -y -qq "${missing[@]}" >/dev/null
fi
