#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# Builds the libFuzzer target over the glue's payload path (glue_payload,
# glue_payload_fuzz.c says what it checks): cl_kestrix.c and sv_kestrix.c
# with the engine's message code, from the patched engine tree, and
# stand-ins for the rest of the engine, with clang, -O2, ASan and UBSan.
#
#   integrations/ioquake3/fuzz/build.sh [SOURCE]
#
# SOURCE is the engine's source as for build.sh (default: KX_IOQ3_SOURCE,
# else the fixture beside the project); exits 2 when there is none. The
# target is $KX_IOQ3_OUT/fuzz/glue_payload_fuzz (build/ioquake3/fuzz);
# its corpus is corpus/glue_payload beside this script, the inputs that
# once found a fault crashes/glue_payload. scripts/fuzz.sh builds and
# replays it with the project's targets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kx_here=$here
. "$here/lib.sh"
. "$here/tree.sh"
source_arg=${1:-$(kx_find_source || true)}
[ -n "$source_arg" ] || { echo "fuzz/build.sh: no ioquake3 source (KX_IOQ3_SOURCE or the fixture)" >&2; exit 2; }
mkdir -p "$kx_out"
tree=$kx_out/src
kx_engine_tree "$source_arg" "$tree"
out=$kx_out/fuzz
mkdir -p "$out"
code=$tree/code
flags=(-g -O2 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -std=gnu99 -Wall -Wno-unused-function -fno-strict-aliasing -DARCH_STRING=\"x86_64\" -DUSE_KESTRIX=1 -I"$kx_root/include" -I/usr/include/SDL2
  -I"$code/client" -I"$code/server" -I"$code/qcommon")
server=(-DDEDICATED -DUSE_KESTRIX_SERVER=1)
objects=()
compile() {
  local source=$1 object
  shift
  object=$out/$(basename "$source" .c).o
  # Built again only when the source or a header of the tree is newer.
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ "$tree/.kx-stamp" -nt "$object" ] ||
    [ "$here/fuzz/glue_fuzz.h" -nt "$object" ] || [ "$0" -nt "$object" ]; then
    clang "${flags[@]}" "$@" -c "$source" -o "$object"
  fi
  objects+=("$object")
}
compile "$code/qcommon/msg.c"
compile "$code/qcommon/huffman.c"
compile "$code/qcommon/q_shared.c"
compile "$code/qcommon/q_math.c"
compile "$code/client/cl_kestrix.c"
compile "$code/server/sv_kestrix.c" "${server[@]}"
compile "$here/fuzz/client_side.c"
compile "$here/fuzz/server_side.c" "${server[@]}"
compile "$here/fuzz/glue_payload_fuzz.c"
clang -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all "${objects[@]}" -lm -o "$out/glue_payload_fuzz"
echo "$out/glue_payload_fuzz"
