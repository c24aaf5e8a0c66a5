#!/usr/bin/env bash
# Each plug-in DLL exports exactly GetFilterTable and imports only system
# DLLs: the language runtime must be linked in, not shipped beside it.
#
#   check_exports.sh OBJDUMP PLUGIN.auf...
set -u
objdump=$1
shift
allowed='^(kernel32|msvcrt|user32|advapi32|ntdll|ucrtbase|api-ms-win-.*)\.dll$'
status=0
for dll in "$@"; do
  bad=0
  if ! dump=$("$objdump" -p "$dll"); then
    echo "FAIL $dll: objdump cannot read it"
    status=1
    continue
  fi
  # Names in the export table follow the "[Ordinal/Name Pointer] Table" line.
  exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
      on && /^\t\[ *[0-9]+\]/ { print $NF; next } on && !/^\t\[/ { on = 0 }')
  if [ "$exports" != "GetFilterTable" ]; then
    echo "FAIL $dll: exports [$(echo $exports)], expected exactly GetFilterTable"
    bad=1
  fi
  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print $3 }')
  if [ -z "$imports" ]; then
    echo "FAIL $dll: no import table found"
    bad=1
  fi
  for imp in $imports; do
    if ! printf '%s\n' "$imp" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
      echo "FAIL $dll: imports $imp, which is not a system DLL"
      bad=1
    fi
  done
  if [ $bad -ne 0 ]; then
    status=1
    continue
  fi
  echo "ok $(basename "$dll"): exports GetFilterTable, imports $(echo $imports)"
done
exit $status
