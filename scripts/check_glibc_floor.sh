#!/usr/bin/env bash
# A shared library or program that must load on an older glibc: it may need
# no other library than glibc's own and no glibc symbol version newer than
# the floor (default 2.31, Debian 11 and the Steam Linux Runtime 3).
#
#   scripts/check_glibc_floor.sh FILE [FLOOR]
#
# Reads the dynamic section's NEEDED entries (readelf -d) and the version
# each imported symbol asks for (objdump -T). Prints what it found; exits 1
# naming every library and symbol that breaks the rule.
set -euo pipefail
file=${1:?usage: check_glibc_floor.sh FILE [FLOOR]}
floor=${2:-2.31}
# The libraries that glibc itself provides on x86_64.
glibc_libraries="libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 libresolv.so.2 libutil.so.1 ld-linux-x86-64.so.2"

# True when version A (x.y[.z]) is newer than B.
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }

readelf -d "$file" > /dev/null  # not an ELF file: readelf says so and the check fails
failed=0
needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needed: $(echo $needed)"
for library in $needed; do
  case " $glibc_libraries " in
    *" $library "*) ;;
    *) echo "FAIL: needs $library, which is not part of glibc"; failed=1 ;;
  esac
done

# Undefined dynamic symbols with their version, as "symbol GLIBC_x.y".
imports=$(objdump -T "$file" | awk '$0 ~ /\*UND\*/ { for (i = 1; i <= NF; ++i) if ($i ~ /^\(?GLIBC_[0-9.]+\)?$/) { v = $i; gsub(/[()]/, "", v); print $NF, v } }')
newest=0
while read -r symbol version; do
  [ -n "$symbol" ] || continue
  number=${version#GLIBC_}
  if newer "$number" "$newest"; then newest=$number; fi
  if newer "$number" "$floor"; then echo "FAIL: $symbol needs $version, newer than GLIBC_$floor"; failed=1; fi
done <<< "$imports"
echo "newest glibc symbol version: GLIBC_$newest (floor GLIBC_$floor)"

# glibc's private interface changes with every release; the versions of a
# shared C++ runtime (GLIBCXX_, CXXABI_, GCC_) mean another library.
others=$(objdump -T "$file" | awk '/\*UND\*/' | grep -oE '\b(GLIBCXX|CXXABI|GCC)_[0-9.]+|GLIBC_PRIVATE' | sort -u || true)
if [ -n "$others" ]; then echo "FAIL: needs versions of another runtime: $(echo $others)"; failed=1; fi
exit "$failed"
