#!/usr/bin/env bash
# Each plug-in DLL exports exactly GetFilterTable and imports only system
# DLLs: the language runtime must be linked in, not shipped beside it. And
# each carries the AVX2 level (instructions on ymm registers) but no
# AVX-512 code (zmm or mask registers), which no test of the 32-bit code
# could run.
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
  code=$("$objdump" -d --no-show-raw-insn "$dll")
  ymm=$(printf '%s\n' "$code" | grep -c '%ymm')
  avx512=$(printf '%s\n' "$code" | grep -cE '%zmm|%k[1-7]')
  if [ "$ymm" -eq 0 ]; then
    echo "FAIL $dll: no AVX2 code (no instruction uses a ymm register)"
    bad=1
  fi
  if [ "$avx512" -ne 0 ]; then
    echo "FAIL $dll: $avx512 instructions use AVX-512 registers"
    bad=1
  fi
  if [ $bad -ne 0 ]; then
    status=1
    continue
  fi
  echo "ok $(basename "$dll"): exports GetFilterTable, imports $(echo $imports), $ymm AVX2 instructions"
done
exit $status
