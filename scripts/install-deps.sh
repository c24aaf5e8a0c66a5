#!/usr/bin/env bash
# Installs what building and testing blockdenoise needs on Debian 12, as root.
#   scripts/install-deps.sh          everything: the demo's packages and the rest
#   scripts/install-deps.sh --demo   only what building ycfilter and the
#                                    plug-ins needs (scripts/demo.sh)
# Only missing packages are installed; a machine that has them all is left
# alone (no apt-get update either).
set -euo pipefail

# The native build of ycfilter, the plug-ins and the tuning page.
demo_packages=(
  cmake ninja-build g++ libcli11-dev libstb-dev
  libcpp-httplib-dev nlohmann-json3-dev pkgconf zlib1g-dev
)
# The tests, the 32-bit Windows build under Wine, the sanitizer and fuzz
# builds, the benchmarks, the man page and the packages.
packages=(
  clang libclang-rt-14-dev llvm
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 wine64
  qemu-user g++-multilib libgtest-dev:i386
  ffmpeg time
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  python3-distributed
  libjxl-testdata
  help2man dpkg-dev file
  chromium chromium-driver python3-selenium
)

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  "") packages=("${demo_packages[@]}" "${packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [--demo]" >&2; exit 2 ;;
esac

# wine32 is a package of the i386 architecture.
if [[ " ${packages[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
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
