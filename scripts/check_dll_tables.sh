#!/usr/bin/env bash
# A Windows module must export exactly the functions ca and cb, undecorated,
# and import nothing but system DLLs (no runtime, zlib or libsodium DLL: they
# are linked in).
#   scripts/check_dll_tables.sh DLL [OBJDUMP]
set -euo pipefail
dll=$1
objdump=${2:-objdump}
system_dlls="advapi32.dll gdi32.dll kernel32.dll msvcrt.dll user32.dll ws2_32.dll"

table=$("$objdump" -p "$dll")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && /^[[:space:]]*\[/ {print $NF; next}
               {on = 0}' <<<"$table" | sort | tr '\n' ' ')
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$table" | sort -u | tr '\n' ' ')
echo "exported functions: $exports"
echo "imported DLLs: $imports"
status=0
if [ "$exports" != "ca cb " ]; then
  echo "FAIL: $dll must export exactly ca and cb" >&2
  status=1
fi
for name in $imports; do
  if [[ " $system_dlls " != *" $name "* ]]; then
    echo "FAIL: $dll imports $name, which is not a system DLL" >&2
    status=1
  fi
done
[ -n "$imports" ] || { echo "FAIL: no import table found in $dll" >&2; status=1; }
exit $status
