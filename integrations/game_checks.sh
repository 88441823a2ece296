# Kestrix integrations (MIT): the checks every game test shares. Sourced by
# a game test after its namespace and display are set up, with $work its
# session folder and $kx_test_files the files a reader looks at first.
failed=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
}
finish() {
  kx_stop_all
  if [ "$failed" != 0 ]; then
    for log in "$work"/*.log; do echo "==== $log (last 60 lines)"; tail -n 60 "$log"; done
  fi
  echo "Files: $work ($kx_test_files)"
  exit "$failed"
}
# check_picture WHAT FILE W H: the PNG's picture of W x H shows the
# rendered game (many colours, none covering half of it) and the five
# overlay lines are drawn below it.
check_picture() {
  local shown colours share lines
  shown=$("$work/png_check" "$2" "$3" "$4" 2>&1)
  echo "      $1: $shown"
  colours=$(echo "$shown" | sed -n 's/.* colours \([0-9]*\) .*/\1/p')
  share=$(echo "$shown" | sed -n 's/.* top-share \([0-9]*\) .*/\1/p')
  lines=$(echo "$shown" | sed -n 's/.* text-lines \([0-9]*\).*/\1/p')
  check "it shows the rendered game (${colours:-?} colours, top colour ${share:-?}%)" \
    test "${colours:-0}" -ge 500 -a "${share:-100}" -le 50
  check "with the overlay lines (${lines:-?})" test "${lines:-0}" -ge 5
}
