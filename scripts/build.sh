#!/usr/bin/env bash
# Configures and builds one configuration of blockdenoise.
#   scripts/build.sh native   -> build/        (plug-ins .so, bin/ycfilter, tests)
#   scripts/build.sh win32    -> build-win32/  (32-bit DLLs .auf, bin/ycfilter.exe, tests under Wine)
#   scripts/build.sh linux32  -> build-linux32/ (the DLLs' code as 32-bit Linux plug-ins and
#                                tests, run under qemu-i386; no ycfilter)
#   scripts/build.sh asan     -> build-asan/   (native, AddressSanitizer + UBSan)
#   scripts/build.sh tsan     -> build-tsan/   (native, ThreadSanitizer)
#   scripts/build.sh fuzz     -> build-fuzz/   (clang, libFuzzer targets)
#   scripts/build.sh bench    -> build-bench/  (native Release with Google Benchmark)
set -euo pipefail
cd "$(dirname "$0")/.."

config=${1:-native}
jobs=${JOBS:-$(nproc)}
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_BUILD_TESTS=ON)
case "$config" in
  native) dir=build;       args=() ;;
  win32)  dir=build-win32; args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
  linux32) dir=build-linux32; args=(-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake) ;;
  asan)   dir=build-asan;  args=(-DBD_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  tsan)   dir=build-tsan;  args=(-DBD_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  fuzz)   dir=build-fuzz;  args=(-DBD_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  bench)  dir=build-bench; args=(-DBD_BUILD_BENCH=ON -DBD_BUILD_TESTS=OFF) ;;
  *) echo "build.sh: unknown configuration '$config'" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" "${common[@]}" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
