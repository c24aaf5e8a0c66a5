#!/usr/bin/env bash
# Runs a command where this machine can run the win32 build's programs under
# Wine, with one Wine server for the whole command, and says which path it
# took:
#   native Wine    the processor and the kernel run 32-bit x86 code.
#   emulated Wine  a machine that runs 64-bit code only, where every i386
#                  program (Wine's loader included) fails with "Exec format
#                  error": the kernel hands i386 programs to qemu-i386
#                  (qemu-user) through a binfmt_misc entry, and the 64-bit
#                  Wine (wine64) made the prefix.
#
#   tests/wine/run_win32.sh COMMAND [ARG...]
#   tests/wine/run_win32.sh --check     prints the path it would take
#
# COMMAND sees WINEPREFIX (unless set: build-win32/wineprefix natively,
# build-win32/wineprefix-qemu emulated), WINEDEBUG, WINEDLLOVERRIDES,
# BD_WINE_MODE (native or emulated) and, emulated, QEMU_CPU=max (AVX2, no
# AVX-512) and QEMU_RESERVED_VA. Exits 77 with the reason on stderr when
# neither path is open, else with COMMAND's status.
#
# What it changes on the machine: nothing where a native path runs or where
# an emulator's binfmt_misc entry is there already. Otherwise it needs an
# entry, and makes it
#  - inside a new user and mount namespace that lives as long as COMMAND,
#    where the kernel gives each user namespace its own binfmt_misc (Linux
#    6.7 and later) and allows such namespaces: the machine's own table is
#    not touched;
#  - else, as root, in the machine's table: it mounts binfmt_misc on
#    /proc/sys/fs/binfmt_misc if it is not mounted, registers
#    "blockdenoise-qemu-i386" (flags POCF) and, when COMMAND ends however it
#    ends, removes that entry and unmounts what it mounted. While COMMAND
#    runs, every i386 program on the machine goes to the emulator.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
entry=blockdenoise-qemu-i386
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386
# The i386 ELF executables and shared objects, as qemu's own binfmt
# configuration describes them.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Whether Wine's 32-bit loader starts, as the machine is now.
wine32_runs() {
  local out
  out=$(/usr/lib/wine/wine --version 2>&1) && [[ $out == wine-* ]]
}

# The enabled binfmt_misc entry that sends i386 programs to qemu, if any.
emulator_entry() {
  local f
  for f in "$binfmt"/*; do
    case $(basename "$f") in register | status) continue ;; esac
    if [ -f "$f" ] && grep -qx enabled "$f" && grep -q '^interpreter .*qemu-i386' "$f"; then
      basename "$f"
      return 0
    fi
  done
  return 1
}

register() {
  printf '%s' ":$entry:M::$magic:$mask:$qemu:POCF" >"$binfmt/register"
}

# Where the kernel lets a new user namespace mount its own binfmt_misc.
private_binfmt_possible() {
  command -v unshare >/dev/null &&
    unshare --user --map-root-user --mount sh -c \
      "mount -t binfmt_misc binfmt_misc $binfmt && test -e $binfmt/register" 2>/dev/null
}

# Prints the path and sets mode and how (native, existing, private, machine).
choose_path() {
  if [ ! -x /usr/lib/wine/wine ]; then
    echo "wine32 is not installed (Wine's 32-bit loader /usr/lib/wine/wine)" >&2
    return 77
  fi
  if wine32_runs; then
    if name=$(emulator_entry); then
      mode=emulated how=existing
      echo "win32: emulated Wine (qemu-i386 through the machine's binfmt_misc entry $name)"
    else
      mode=native how=native
      echo "win32: native Wine"
    fi
    return 0
  fi
  local missing=""
  [ -x "$qemu" ] || missing+=" qemu-user"
  [ -x /usr/lib/wine/wine64 ] || missing+=" wine64"
  if [ -n "$missing" ]; then
    echo "this machine cannot run 32-bit x86 programs, and the emulated path needs:$missing" >&2
    return 77
  fi
  mode=emulated
  if private_binfmt_possible; then
    how=private
    echo "win32: emulated Wine (qemu-i386 through a binfmt_misc entry private to a user namespace; the machine's table is not touched)"
  elif [ "$(id -u)" = 0 ]; then
    how=machine
    echo "win32: emulated Wine (qemu-i386 through the binfmt_misc entry $entry, registered for this run and removed after it)"
  else
    echo "this machine cannot run 32-bit x86 programs, and registering the emulator needs root or user namespaces with their own binfmt_misc (Linux 6.7+)" >&2
    return 77
  fi
}

# The prefix, once, and one server for everything after it. Started per
# process, the server exits a few seconds after its last client, and a
# process that connects while it shuts down fails with "Connection reset by
# peer". The persistent one starts once wineboot's own server has gone
# (beside a running one it would quit at once), and a second wineboot then
# starts Wine's system processes on /dev/null: they live as long as the
# server, and started by a test they would hold its output pipe open, so
# that ctest would wait for them forever.
start_wine_server() {
  local boot=(wineboot)
  # Under the emulator the 32-bit wineboot does not get through; the 64-bit
  # one makes a prefix that the 32-bit programs can use.
  [ "$BD_WINE_MODE" = emulated ] && boot=(/usr/lib/wine/wine64 wineboot)
  "${boot[@]}" -i >/dev/null 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true
  "${boot[@]}" >/dev/null 2>&1 </dev/null || true
}
stop_wine_server() { wineserver -k >/dev/null 2>&1 || true; }

run_command() {
  export BD_WINE_MODE=$mode WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  if [ "$mode" = emulated ]; then
    export QEMU_CPU=${QEMU_CPU:-max}
    # Wine's 32-bit loader reserves every free range of the address space
    # when it starts; qemu-user 7.2 scans its whole reserve page by page for
    # each attempt, about 45 s per Wine process with the usual 0xf7000000.
    # 16 MiB above the 2 GiB of a Windows process hold the emulator's stack
    # and what Wine maps there: about 2 s per process.
    export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x81000000}
    export WINEPREFIX=${WINEPREFIX:-$repo/build-win32/wineprefix-qemu}
  else
    export WINEPREFIX=${WINEPREFIX:-$repo/build-win32/wineprefix}
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  start_wine_server
  "$@"
  local status=$?
  stop_wine_server
  return $status
}

if [ "${1:-}" = --inside-namespace ]; then
  # Re-run by the private path below, now in the new namespaces.
  shift
  mode=$1 how=private
  shift
  if ! mount -t binfmt_misc binfmt_misc "$binfmt" || ! register; then
    echo "run_win32: cannot register the emulator in the private binfmt_misc" >&2
    exit 1
  fi
  run_command "$@"
  exit $?
fi

if [ "${1:-}" = --check ]; then
  choose_path
  exit $?
fi
if [ $# -eq 0 ]; then
  echo "usage: run_win32.sh COMMAND [ARG...] | --check" >&2
  exit 2
fi
choose_path || exit $?

case $how in
  native | existing)
    run_command "$@"
    exit $?
    ;;
  private)
    exec unshare --user --map-root-user --mount "$0" --inside-namespace "$mode" "$@"
    ;;
  machine)
    mounted=""
    if [ ! -e "$binfmt/register" ]; then
      mount -t binfmt_misc binfmt_misc "$binfmt" || exit 1
      mounted=1
    fi
    # shellcheck disable=SC2317  # called by the trap
    undo() {
      if [ -e "$binfmt/$entry" ]; then echo -1 >"$binfmt/$entry"; fi
      if [ -n "$mounted" ]; then umount "$binfmt"; fi
    }
    trap 'undo' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    [ -e "$binfmt/$entry" ] || register || exit 1
    run_command "$@"
    exit $?
    ;;
esac
