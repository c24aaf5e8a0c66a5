#!/usr/bin/env bash
# install_test.sh BUILD_DIR WORK_DIR VERSION
# Installs BUILD_DIR into WORK_DIR/prefix and checks the layout, the man
# page and that the installed ycfilter finds its plug-ins: as installed,
# through a symbolic link, and as a copy elsewhere given --plugin-dir or
# BLOCKDENOISE_PLUGIN_PATH (and not without either).
set -euo pipefail
build=$1 work=$2 version=$3
unset BLOCKDENOISE_PLUGIN_PATH
rm -rf "$work"
mkdir -p "$work/elsewhere"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null

fail() { echo "install_test: $*" >&2; exit 1; }
plugins=(Brackmoor Gorsevale Loamwick Nettlecombe Nettlecombe_light)

[ -x "$prefix/bin/ycfilter" ] || fail "no bin/ycfilter"
for p in "${plugins[@]}"; do
  [ -f "$prefix/lib/blockdenoise/$p.so" ] || fail "no lib/blockdenoise/$p.so"
done
[ -f "$prefix/lib/blockdenoise/media/libbd_media.so" ] || fail "no FFmpeg module (media/libbd_media.so)"
[ -f "$prefix/share/doc/blockdenoise/README.md" ] || fail "no README"
man=$prefix/share/man/man1/ycfilter.1
[ -f "$man" ] || fail "no man page"
grep -q '^\.TH YCFILTER "1"' "$man" || fail "man page has no title"
for section in '^\.SH COMMANDS' '^\.SS run' '^\.SS info' 'Presets' 'plugin\\-dir'; do
  grep -q "$section" "$man" || fail "man page lacks $section"
done
[ "$("$prefix/bin/ycfilter" --version)" = "ycfilter $version" ] || fail "--version"

# The cluster driver finds the ycfilter installed beside it.
[ -x "$prefix/bin/ycfilter-cluster" ] || fail "no bin/ycfilter-cluster"
{ printf 'YUV4MPEG2 W16 H16 F25:1 C420jpeg\nFRAME\n'; head -c 384 /dev/zero; } > "$work/one.y4m"
"$prefix/bin/ycfilter-cluster" run Loamwick -i "$work/one.y4m" -o "$work/never.y4m" --plan |
  grep -qF " $prefix/bin/ycfilter run Loamwick " || fail "ycfilter-cluster does not find ycfilter"

# Prints the plug-in names that `ycfilter list` shows, one line.
listed() { "$@" list | awk '{ print $1 }' | tr '\n' ' '; }
want="${plugins[*]} "
[ "$(listed "$prefix/bin/ycfilter")" = "$want" ] || fail "installed binary: $(listed "$prefix/bin/ycfilter")"
ln -s "$prefix/bin/ycfilter" "$work/elsewhere/linked"
[ "$(listed "$work/elsewhere/linked")" = "$want" ] || fail "symbolic link"

cp "$prefix/bin/ycfilter" "$work/elsewhere/copied"
copied=$work/elsewhere/copied
if "$copied" list > /dev/null 2> "$work/err.txt"; then fail "a lone copy found plug-ins"; fi
grep -q "no plug-ins found" "$work/err.txt" || fail "lone copy: $(cat "$work/err.txt")"
[ "$(listed "$copied" --plugin-dir "$prefix/lib/blockdenoise")" = "$want" ] || fail "--plugin-dir"
[ "$(BLOCKDENOISE_PLUGIN_PATH=/nonexistent:$prefix/lib/blockdenoise listed "$copied")" = "$want" ] ||
  fail "BLOCKDENOISE_PLUGIN_PATH"
# After the command too, and a name in any case.
"$copied" info nettlecombe_LIGHT --plugin-dir "$prefix/lib/blockdenoise" | grep -q '^name: *Nettlecombe_light$' ||
  fail "--plugin-dir after the command"
echo "install_test: layout, man page, --version and plug-in search are right"
