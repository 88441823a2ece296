#!/usr/bin/env bash
# The Debian packages on this machine: they install with apt-get, the
# master runs as its unit would run it (its command line and settings
# taken from the installed unit, an unprivileged user of its own, the file
# system read-only but for its state folder; no systemd needed), the
# shipping module and host query it through a game server of the kxserver
# package, the development package builds a separate server project, and
# removing and purging them leaves no file behind.
#
# Needs root and the Debian mirror; installs and purges kxserver, kxmaster,
# kxpack, libkxserver1 and kestrix-dev. Runs when KX_SHIPPING_TESTS=1 (scripts/test.sh
# sets it) and is skipped otherwise.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${KX_SHIPPING_TESTS:-0}" != 1 ]; then
  echo "skipped: set KX_SHIPPING_TESTS=1 to build, install and remove the Debian packages (root, the Debian mirror)"
  exit 77
fi
build=$("$here/scripts/shipping_linux.sh" --packages) || { echo "FAIL  the shipping build and its packages"; exit 1; }
names="kxserver kxmaster kxpack libkxserver1 kestrix-dev"
work=$(mktemp -d /tmp/kxpackages.XXXXXX)
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=600)
pids=()
failed=0
check() {  # check "what" command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
}
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }
known() { dpkg-query -W "$1" >/dev/null 2>&1; }
purge_all() {
  local present=()
  for name in $names; do known "$name" && present+=("$name"); done
  [ "${#present[@]}" = 0 ] || "${apt[@]}" purge "${present[@]}" >/dev/null 2>&1
}
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  purge_all
  if [ "$failed" != 0 ]; then
    for log in "$work"/*.log; do [ -f "$log" ] && { echo "==== $log"; cat "$log"; }; done
  fi
  exit "$failed"
}
trap finish EXIT

# A machine where an earlier run stopped half way starts clean.
purge_all
cp "$build"/packages/*.deb "$work/"
ls "$work"/*.deb | sed 's|.*/|      |'
for name in $names; do
  check "there is one package $name" test "$(ls "$work/${name}_"*.deb 2>/dev/null | wc -l)" = 1
done
(cd "$work" && "${apt[@]}" install ./*.deb) > "$work/install.log" 2>&1
for name in $names; do check "apt-get installed $name" installed "$name"; done
[ "$failed" = 0 ] || exit 1
for name in $names; do dpkg-query -L "$name"; done | sort -u > "$work/files.txt"

unit=/lib/systemd/system/kxmaster.service
conf=/etc/kestrix/kxmaster.conf
check "the unit and its settings are installed" test -f "$unit" -a -f "$conf"
check "the settings are configuration files of kxmaster" grep -qx " $conf [0-9a-f]*" <(dpkg-query -W -f='${Conffiles}\n' kxmaster)
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" > "$work/verify.log" 2>&1
  check "systemd-analyze verify finds nothing wrong with the unit" test ! -s "$work/verify.log"
fi
unit_value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
check "the unit runs as a dynamic user" test "$(unit_value DynamicUser)" = yes
check "the unit sees a read-only file system" test "$(unit_value ProtectSystem)" = strict
state=/var/lib/$(unit_value StateDirectory)
check "the unit has a state folder" test "$state" != /var/lib/

# The operator's settings: loopback, ports of our own, a directory, and a
# name cache made from a list in the state folder.
master_port=$((20000 + RANDOM % 20000))
server_port=$((master_port + 1))
cat > "$conf" <<EOF
KXMASTER_BIND=127.0.0.1
KXMASTER_PORT=$master_port
KXMASTER_DIRECTORY=/etc/kestrix/directory.txt
KXMASTER_OPTIONS=--name-cache $state/names.txt
EOF
for n in 2 3 4 5; do echo "<P> S $n 127.0.0.1 $master_port 0"; done > /etc/kestrix/directory.txt

# What systemd does for the unit: a user of its own (from the dynamic
# range), the state folder made for it, the settings file read, the
# command line expanded (${NAME} is one word, $NAME splits at blanks).
uid=61900
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
mkdir -p "$state"
for i in $(seq 1 150); do echo "host$i.kestrix.demo 10.1.$((i / 256)).$((i % 256))"; done > "$state/names.txt"
chown -R "$uid:$uid" "$state"
declare -A env
while IFS= read -r line; do
  [[ "$line" =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] && env[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
done < "$(unit_value EnvironmentFile)"
argv=()
for word in $(unit_value ExecStart); do
  if [[ "$word" =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
    argv+=("${env[${BASH_REMATCH[1]}]:-}")
  elif [[ "$word" =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
    # shellcheck disable=SC2206
    argv+=(${env[${BASH_REMATCH[1]}]:-})
  else
    argv+=("$word")
  fi
done
echo "      ExecStart as run: ${argv[*]} (user $uid)"
cd "$state" || exit 1
unshare --mount --propagation private -- sh -c '
  state=$1; uid=$2; shift 2
  mount --bind "$state" "$state" && mount -o remount,bind,ro / || exit 1
  exec setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs --bounding-set=-all -- "$@"' \
  sh "$state" "$uid" "${argv[@]}" > "$work/master.log" 2>&1 &
master_pid=$!
pids+=("$master_pid")
cd "$work" || exit 1

printf 'handshake\nwait 60000\n' > "$work/script.txt"
/usr/bin/kxserver --port "$server_port" --script "$work/script.txt" > "$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do grep -q listening "$work/master.log" && break; sleep 0.1; done
check "the master runs as the unit runs it" kill -0 "$master_pid"
check "the master made its name cache in the state folder" test -s "$state/kxns.dat"

# The player: the shipping module and host, with the directory naming the
# master; once the game server's handshake passed, the master query runs.
home=$work/home
mkdir -p "$home"
{
  printf '\r\nTHIS IS A GENERATED FILE - ** DO NOT EDIT **\r\n\r\n'
  for n in 2 3 4 5; do printf '<p> S %s 127.0.0.1 %s 0\r\n' "$n" "$master_port"; done
} > "$home/kxcl.db"
# The master's name by address: the module's start-up looks up no name.
printf 'KX_MASTERNAME 127.0.0.1\r\n' > "$home/kxcl.cfg"
mkfifo "$work/console"
module=$(grep '/kxcl\.so$' "$work/files.txt")
"$build/tools/kxhost/kxhost" --module "$module" --home "$home" \
  --connect "127.0.0.1:$server_port" < "$work/console" > "$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
exec 3> "$work/console"
for _ in $(seq 1 100); do grep -q 'step 1 .*PASSED' "$work/server.log" && break; sleep 0.1; done
check "the installed module made the handshake with the installed kxserver" grep -q 'step 1 .*PASSED' "$work/server.log"
echo "KX_NEXTMASTER" >&3
for _ in $(seq 1 200); do cmp -s "$home/kxns.dat" "$state/kxns.dat" && break; sleep 0.1; done
check "the module queried the installed master" grep -q 'file query' "$work/master.log"
check "the master's name cache reached the module whole" cmp -s "$home/kxns.dat" "$state/kxns.dat"
echo "quit" >&3
exec 3>&-
for _ in $(seq 1 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
kill "$master_pid" 2>/dev/null
wait "$master_pid" 2>/dev/null
check "the master stops on SIGTERM" test $? = 0

# The package maker, and a separate server project on the development
# package alone.
check "kxpack makes a key pair" /usr/bin/kxpack keygen "$work/update.pub" "$work/update.key"
cmake -S "$here/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH=/usr \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DKX_EXPECTED_PREFIX=/usr > "$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >> "$work/consumer.log" 2>&1 &&
  "$work/consumer/kx_consumer" >> "$work/consumer.log" 2>&1
check "a server project builds on kestrix-dev and runs with the installed module" test $? = 0
# The server SDK from C with pkg-config alone, run on libkxserver1, and
# the sample that kestrix-dev carries.
cc -std=c99 -pedantic -Wall -Wextra -Werror "$here/tests/install/server_consumer/main.c" \
  $(pkg-config --cflags --libs kestrix-server) -o "$work/server_consumer" > "$work/server_consumer.log" 2>&1 &&
  "$work/server_consumer" >> "$work/server_consumer.log" 2>&1
check "a C99 server builds on kestrix-dev with pkg-config alone and runs on libkxserver1" test $? = 0
check "libkxserver1 holds the library under its soname" test -n "$(grep '/libkxserver\.so\.1$' "$work/files.txt")"
check "kestrix-dev carries the header, the .pc, the CMake package and the docs" \
  test -n "$(grep '/kestrix/server\.h$' "$work/files.txt")" -a -n "$(grep '/kestrix-server\.pc$' "$work/files.txt")" \
  -a -n "$(grep '/share/doc/kestrix-dev/operating\.md$' "$work/files.txt")"

# Removed: the programs go, the settings stay; purged: nothing stays.
"${apt[@]}" remove $names > "$work/remove.log" 2>&1
check "apt-get removed the packages" test "$(for n in $names; do installed "$n" && echo "$n"; done)" = ""
check "the programs are gone" test ! -e /usr/bin/kxmaster -a ! -e /usr/bin/kxserver -a ! -e /usr/bin/kxpack
check "the settings are kept until purged" test -f "$conf"
# Only kxmaster has configuration files, so only it is still known.
check "only kxmaster is left to purge" test "$(for n in $names; do known "$n" && echo "$n"; done)" = kxmaster
"${apt[@]}" purge kxmaster > "$work/purge.log" 2>&1
check "apt-get purged the packages" test "$(for n in $names; do known "$n" && echo "$n"; done)" = ""
# Folders are shared with other packages (/lib may be a link to one).
left=$(while read -r path; do
  if [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then echo "$path"; fi
done < "$work/files.txt")
check "no file of the packages is left${left:+: $left}" test -z "$left"
check "no settings folder is left" test ! -e /etc/kestrix
check "no state folder is left" test ! -e "$state"
