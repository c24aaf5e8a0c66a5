#!/usr/bin/env bash
# Makes the packages with CPack, into dist/:
#   blockdenoise_VERSION_amd64.deb   from the native build (build/)
#   blockdenoise-VERSION-win32.zip   from the 32-bit Windows build (build-win32/)
# building first whatever is not built yet (scripts/build.sh).
#
#   scripts/package.sh [--check] [deb] [win32]      (default: both)
#
# --check then tests them. The zip must hold ycfilter.exe, the five .auf
# files and INSTALL.txt, and (where Wine is set up) its ycfilter.exe must list
# the five plug-ins beside it. The .deb must hold the binary, the plug-ins,
# the man page and the README, and name python3-distributed (Dask, for
# ycfilter-cluster) among its suggestions; as root, on a machine without
# blockdenoise installed, it is installed with dpkg -i, `ycfilter list` must
# show the five plug-ins, and dpkg --purge must remove it without a trace,
# not even dpkg's record of its configuration. Elsewhere that part is skipped
# with a message.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
targets=()
for arg; do
  case "$arg" in
    --check) check=1 ;;
    deb|win32) targets+=("$arg") ;;
    *) echo "usage: scripts/package.sh [--check] [deb] [win32]" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(deb win32)

# The one version: the project() line of CMakeLists.txt.
version=$(sed -n 's/^project(blockdenoise VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
plugins=(Brackmoor Gorsevale Loamwick Nettlecombe Nettlecombe_light)
dist=$PWD/dist
mkdir -p "$dist"

fail() { echo "package: $*" >&2; exit 1; }
say() { echo "package: $*"; }

make_package() {  # make_package CONFIG BUILD_DIR
  JOBS=${JOBS:-2} scripts/build.sh "$1" > /dev/null
  cpack --config "$2/CPackConfig.cmake" -B "$dist" > /dev/null
  rm -rf "$dist/_CPack_Packages"
}

check_deb() {
  local deb=$1 contents
  contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
  for f in ./usr/bin/ycfilter ./usr/share/man/man1/ycfilter.1 \
           ./usr/share/doc/blockdenoise/README.md; do
    grep -qx "$f" <<<"$contents" || fail "$deb lacks $f"
  done
  for p in "${plugins[@]}"; do
    grep -qx "./usr/lib/blockdenoise/$p.so" <<<"$contents" || fail "$deb lacks $p.so"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version"
  dpkg-deb -f "$deb" Suggests | grep -qw python3-distributed ||
    fail "$deb does not suggest python3-distributed"

  if [ "$(id -u)" != 0 ]; then
    say "not root: installing the .deb with dpkg skipped"; return
  fi
  if dpkg-query -W -f='${Status}' blockdenoise 2>/dev/null | grep -q 'install ok installed'; then
    say "blockdenoise is installed on this machine: dpkg -i / -r test skipped"; return
  fi
  dpkg -i "$deb" > /dev/null
  trap 'dpkg --purge blockdenoise > /dev/null 2>&1 || true' EXIT
  local listed
  listed=$(env -u BLOCKDENOISE_PLUGIN_PATH /usr/bin/ycfilter list | awk '{ print $1 }' | tr '\n' ' ')
  [ "$listed" = "${plugins[*]} " ] || fail "installed ycfilter list shows: $listed"
  [ "$(/usr/bin/ycfilter --version)" = "ycfilter $version" ] || fail "installed --version"
  dpkg --purge blockdenoise > /dev/null
  trap - EXIT
  [ ! -e /usr/bin/ycfilter ] && [ ! -e /usr/lib/blockdenoise ] ||
    fail "dpkg --purge left files behind"
  # Purged, dpkg knows the package no more (removed only, it would stay "rc").
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' blockdenoise 2>/dev/null || true)
  case "$status" in
    "" | un* | pn*) ;;
    *) fail "dpkg still lists blockdenoise as '$status'" ;;
  esac
  say "$deb installs, lists the five plug-ins and removes cleanly"
}

check_zip() {
  local zip=$1 top=blockdenoise-$version-win32 contents
  contents=$(cmake -E tar tf "$zip")
  for f in ycfilter.exe INSTALL.txt README.md "${plugins[@]/%/.auf}"; do
    grep -qx "$top/$f" <<<"$contents" || fail "$zip lacks $f"
  done
  local prefix=${WINEPREFIX:-$PWD/build-win32/wineprefix}
  if ! command -v wine > /dev/null || [ ! -d "$prefix" ]; then
    say "no Wine prefix: running the zip's ycfilter.exe skipped"; return
  fi
  if ! wine --version > /dev/null 2>&1; then
    say "Wine does not run on this machine: running the zip's ycfilter.exe skipped"; return
  fi
  local unpacked listed
  unpacked=$(mktemp -d)
  (cd "$unpacked" && cmake -E tar xf "$zip")
  listed=$(cd "$unpacked/$top" && WINEPREFIX=$prefix WINEDEBUG=-all wine ycfilter.exe list |
    tr -d '\r' | awk '{ print $1 }' | tr '\n' ' ')
  rm -rf "$unpacked"
  [ "$listed" = "${plugins[*]} " ] || fail "the zip's ycfilter.exe list shows: $listed"
  say "$zip holds the five plug-ins, ycfilter.exe finds them beside it"
}

for t in "${targets[@]}"; do
  case "$t" in
    deb)
      make_package native build
      file=$dist/blockdenoise_${version}_amd64.deb
      [ -f "$file" ] || fail "cpack made no $file"
      say "made $file"
      [ $check = 0 ] || check_deb "$file" ;;
    win32)
      make_package win32 build-win32
      file=$dist/blockdenoise-$version-win32.zip
      [ -f "$file" ] || fail "cpack made no $file"
      say "made $file"
      [ $check = 0 ] || check_zip "$file" ;;
  esac
done
