# Sourced by the scripts that run many Wine processes in one prefix
# ($WINEPREFIX): start_wine_server keeps one server up for all of them,
# stop_wine_server ends it.
#
# Started per process, the server exits a few seconds after its last
# client, and a process that connects while it shuts down fails with
# "Connection reset by peer". The persistent one starts once wineboot's own
# server has gone (beside a running one it would quit at once), and a second
# wineboot then starts Wine's system processes on /dev/null: they live as
# long as the server, and started by a test they would hold its output pipe
# open, so that ctest would wait for them forever.

# Whether this machine can run Wine's 32-bit programs at all. Some virtual
# machines run 64-bit user code only: there every 32-bit program, Wine's own
# loader included, fails with "Exec format error", and no Windows test can
# run. Prints the reason when it cannot.
wine_can_run_win32() {
  if ! command -v wine >/dev/null; then
    echo "wine is not installed"
    return 1
  fi
  local out
  if ! out=$(wine --version 2>&1) || [[ $out != wine-* ]]; then
    echo "this machine cannot run 32-bit x86 programs (wine --version: ${out:0:120})"
    return 1
  fi
}

start_wine_server() {
  wineboot -i >/dev/null 2>&1 || true  # creates the prefix if need be
  command -v wineserver >/dev/null || return 0
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true
  wineboot >/dev/null 2>&1 || true
}

stop_wine_server() {
  if command -v wineserver >/dev/null; then wineserver -k >/dev/null 2>&1 || true; fi
}
