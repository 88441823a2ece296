#!/usr/bin/env bash
# The module must export the functions ca and cb and nothing else.
set -euo pipefail
lib=$1
funcs=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWi]$/ {print $3}' | sort | tr '\n' ' ')
echo "exported functions: $funcs"
if [ "$funcs" != "ca cb " ]; then
  echo "FAIL: $lib must export exactly ca and cb" >&2
  exit 1
fi
