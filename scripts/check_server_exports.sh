#!/usr/bin/env bash
# The server SDK's shared library exports the functions its header declares
# and nothing else.
set -euo pipefail
lib=$1
header=$2
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
want=$(sed -n 's/^KX_SERVER_API [^(]*[ *]\(kx_server_[a-z_0-9]*\)(.*/\1/p' "$header" | sort | tr '\n' ' ')
echo "exported: $got"
if [ "$got" != "$want" ]; then
  echo "FAIL: $lib must export exactly the header's functions: $want" >&2
  exit 1
fi
