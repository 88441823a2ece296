# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# The patched engine tree that build.sh and fuzz/build.sh both use. Source
# it; it needs kx_here (this folder) or here set by the caller.
#
# kx_engine_tree SOURCE TREE: SOURCE (the tarball or an unpacked tree) in
# TREE with the patch applied and engine/ copied over, unless TREE already
# holds that source with this patch and these files.
kx_engine_tree() {
  local source_arg=$1 tree=$2 dir=${kx_here:-$here}
  local stamp
  [ -e "$source_arg" ] || { echo "tree.sh: no such source $source_arg" >&2; return 1; }
  stamp=$({
    if [ -d "$source_arg" ]; then
      (cd "$source_arg" && find . -type f ! -path './build/*' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
    else
      sha256sum < "$source_arg"
    fi
    sha256sum < "$dir/ioquake3-kestrix.patch"
    (cd "$dir/engine" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
  } | sha256sum | cut -d' ' -f1)
  [ "$(cat "$tree/.kx-stamp" 2>/dev/null)" = "$stamp" ] && return 0
  echo "[build] unpacking and patching the engine into $tree"
  rm -rf "$tree"
  mkdir -p "$tree"
  if [ -d "$source_arg" ]; then
    (cd "$source_arg" && tar -c --exclude=./build .) | tar -x -C "$tree"
  else
    tar -x -C "$tree" --strip-components=1 -f "$source_arg"
  fi
  [ -f "$tree/code/client/cl_main.c" ] || { echo "tree.sh: $source_arg is not the ioquake3 source" >&2; return 1; }
  patch -d "$tree" -p1 --quiet --forward < "$dir/ioquake3-kestrix.patch"
  cp -R "$dir/engine/." "$tree/"
  echo "$stamp" > "$tree/.kx-stamp"
}
