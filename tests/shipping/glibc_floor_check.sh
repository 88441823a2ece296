#!/usr/bin/env bash
# The glibc floor check against small libraries built here: one that needs
# only old glibc symbols passes; one that needs a newer glibc symbol, one
# that needs zlib and one that needs the shared C++ runtime each fail and
# are named for it.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
check=$here/scripts/check_glibc_floor.sh
work=$(mktemp -d /tmp/kxfloor.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0

cat > "$work/plain.c" <<'C'
#include <stdio.h>
int plain(void) { return puts("plain"); }
C
cat > "$work/zlib.c" <<'C'
#include <zlib.h>
const char* version(void) { return zlibVersion(); }
C
cat > "$work/cxx.cpp" <<'C'
#include <string>
extern "C" int length(const char* s) { return int(std::string(s).size()); }
C
# A symbol that glibc gained after 2.31; its version names the release.
cat > "$work/newer.c" <<'C'
#define _GNU_SOURCE
#include <sys/mman.h>
int newer(void) { return memfd_create("x", 0); }
C
cc -shared -fPIC -o "$work/plain.so" "$work/plain.c" || exit 1
cc -shared -fPIC -o "$work/zlib.so" "$work/zlib.c" -lz || exit 1
c++ -shared -fPIC -o "$work/cxx.so" "$work/cxx.cpp" || exit 1
cc -shared -fPIC -o "$work/newer.so" "$work/newer.c" || exit 1

# file floor expected-status expected-line
cases=(
  "plain.so 2.31 0 ^newest glibc symbol version: GLIBC_2\\.[0-9.]+ \\(floor GLIBC_2\\.31\\)"
  "zlib.so 2.31 1 ^FAIL: needs libz\\.so\\.1, which is not part of glibc"
  "cxx.so 2.31 1 ^FAIL: needs libstdc\\+\\+\\.so\\.6, which is not part of glibc"
  "newer.so 2.26 1 ^FAIL: memfd_create needs GLIBC_2\\.27, newer than GLIBC_2\\.26"
  "newer.so 2.27 0 ^newest glibc symbol version: GLIBC_2\\.27 "
)
for c in "${cases[@]}"; do
  read -r file floor want pattern <<< "$c"
  out=$("$check" "$work/$file" "$floor" 2>&1)
  status=$?
  if [ "$status" = "$want" ] && grep -Eq "$pattern" <<< "$out"; then
    echo "ok    $file against $floor: exit $status"
  else
    echo "FAIL  $file against $floor: exit $status, wanted $want and /$pattern/:"
    echo "$out"
    failed=1
  fi
done
# Not a shared object at all.
if "$check" "$work/plain.c" >/dev/null 2>&1; then echo "FAIL  a text file passed"; failed=1; else echo "ok    a text file fails"; fi
exit "$failed"
