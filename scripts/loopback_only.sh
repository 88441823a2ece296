#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only loopback
# and a trap: a device that the default routes (IPv4 and IPv6) point at, so
# that every packet for another address, a query to the system's name
# server included, is counted there. Nothing reaches the machine's network:
# the trap is one end of a veth pair whose other end, in the same
# namespace, has no address and forwards nothing. Prints one line at the
# end with the count, and fails when the command failed or the count is
# not 0:
#
#   scripts/loopback_only.sh COMMAND [ARGS...]
#   scripts/loopback_only.sh --report WHAT   (inside: the count so far, as
#                                            the same line; fails when not 0;
#                                            outside: nothing)
#
# The line reads "loopback only: 0 packets tried to leave loopback (WHAT)",
# or "FAIL  loopback only: N packets tried to leave loopback (WHAT)" followed
# by the first packets' kinds and destinations. WHAT is KX_LOOPBACK_WHAT,
# else the command's name.
#
# Made as root with CAP_SYS_ADMIN (unshare -n), else in a user namespace
# (unshare -rn: the command then runs as root of that namespace). Where the
# system allows neither, or has no "ip" (iproute2), one line says so and the
# command runs as it is; where the kernel has no veth devices, the command
# runs with loopback alone and one line says that attempts go uncounted.
# Inside a namespace made here (KX_LOOPBACK_ONLY=1) a nested call makes one
# of its own, so each run is counted on its own; when it cannot, the
# caller's trap counts it.
set -uo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
trap_dev=kxtrap

# The packets sent through the trap, and those it dropped.
trap_count() {
  sed -n "s/^ *$trap_dev: *//p" /proc/net/dev | awk '{print $10 + $12}'
}

# report WHAT FILE: the line, and the status (1 when any packet tried).
report() {
  local what=$1 tried=$2 count
  count=$(trap_count)
  if [ -z "$count" ]; then
    echo "loopback only: not counted: no trap device in this namespace ($what)"
    return 0
  fi
  if [ "$count" = 0 ]; then
    echo "loopback only: 0 packets tried to leave loopback ($what)"
    return 0
  fi
  local noun=packets
  [ "$count" = 1 ] && noun=packet
  echo "FAIL  loopback only: $count $noun tried to leave loopback ($what)"
  if [ -s "$tried" ]; then sed 's/^/      tried: /' "$tried"; fi
  return 1
}

# The trap's other end: describes the first packets that reach it, one line
# for each new kind and destination (when python3 is there).
watch_sink() {
  command -v python3 >/dev/null || return 0
  python3 - "$1" "$2" <<'EOF' &
import socket, struct, sys
out, ready = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind(("kxtrap-sink", 0))
open(ready, "w").close()
names = {1: "icmp", 6: "tcp", 17: "udp", 58: "icmpv6"}
seen = set()
while len(seen) < 20:
    frame = s.recv(65535)
    kind = frame[12:14]
    if kind == b"\x08\x00" and len(frame) >= 34:
        ihl = (frame[14] & 15) * 4
        proto, dst = frame[23], socket.inet_ntop(socket.AF_INET, frame[30:34])
        l4 = 14 + ihl
    elif kind == b"\x86\xdd" and len(frame) >= 54:
        proto, dst = frame[20], socket.inet_ntop(socket.AF_INET6, frame[38:54])
        l4 = 54
    else:
        proto, dst, l4 = None, "ethertype 0x" + kind.hex(), len(frame)
    line = names.get(proto, "protocol %s" % proto) + " to " + dst
    if proto in (6, 17) and len(frame) >= l4 + 4:
        line += " port %d" % struct.unpack("!H", frame[l4 + 2:l4 + 4])[0]
    if line not in seen:
        seen.add(line)
        with open(out, "a") as f:
            f.write(line + "\n")
EOF
  watcher=$!
  for _ in $(seq 1 50); do [ -e "$2" ] && return 0; kill -0 "$watcher" 2>/dev/null || return 0; sleep 0.1; done
}

if [ "${1:-}" = --report ]; then
  # Outside a namespace made here there is nothing to count.
  [ "${KX_LOOPBACK_ONLY:-}" = 1 ] || exit 0
  report "${2:-the run so far}" "${KX_LOOPBACK_TRIED:-/dev/null}"
  exit
fi

if [ "${1:-}" = --inside ]; then
  shift
  # Only loopback, and the trap behind both default routes. The trap's
  # addresses are from ranges that no network routes (198.18.0.0/15 is for
  # benchmarks, fd00::/8 is local); no packet is ever sent to them. IPv6's
  # source address sits on lo, so the trap itself has no IPv6 address and
  # sends nothing of its own (no neighbour or router messages).
  for knob in ipv4/ip_forward ipv6/conf/all/forwarding; do { echo 0 > "/proc/sys/net/$knob"; } 2>/dev/null; done
  if ! ip link set lo up >/dev/null 2>&1; then
    echo "FAIL  loopback only: loopback could not be brought up in the namespace"
    exit 1
  fi
  if ! { ip link add "$trap_dev" type veth peer name kxtrap-sink &&
         ip link set "$trap_dev" addrgenmode none && ip link set kxtrap-sink addrgenmode none &&
         ip link set "$trap_dev" arp off &&
         ip addr add 198.18.0.1/32 dev "$trap_dev" &&
         ip -6 addr add fd00:6b78::1/128 dev lo nodad &&
         ip link set kxtrap-sink up && ip link set "$trap_dev" up &&
         ip route add default dev "$trap_dev" &&
         ip -6 route add default dev "$trap_dev"; } >/dev/null 2>&1; then
    # Other addresses are still out of reach; attempts go uncounted.
    ip link del "$trap_dev" >/dev/null 2>&1
    echo "loopback only: not counted: no trap device (veth) in this kernel; running $(basename "$1") with loopback alone"
    export KX_LOOPBACK_ONLY=1
    exec "$@"
  fi
  scratch=$(mktemp -d /tmp/kxloopback.XXXXXX)
  export KX_LOOPBACK_ONLY=1 KX_LOOPBACK_TRIED=$scratch/tried
  watcher=
  watch_sink "$scratch/tried" "$scratch/ready"
  "$@"
  status=$?
  report "${KX_LOOPBACK_WHAT:-$(basename "$1")}" "$scratch/tried" || status=1
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  rm -rf "$scratch"
  exit "$status"
fi

: "${1:?usage: loopback_only.sh COMMAND [ARGS...] | --report WHAT}"
if ! command -v ip >/dev/null; then
  if [ "${KX_LOOPBACK_ONLY:-}" = 1 ]; then exec "$@"; fi
  echo "loopback only: not checked: no ip command (iproute2); running $(basename "$1") on the system's network"
  exec "$@"
fi
if unshare -n true 2>/dev/null; then
  exec unshare -n bash "$self" --inside "$@"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn bash "$self" --inside "$@"
fi
# Inside one already: the caller's trap counts this run.
if [ "${KX_LOOPBACK_ONLY:-}" = 1 ]; then exec "$@"; fi
echo "loopback only: not checked: this system allows no network namespace (no CAP_SYS_ADMIN, no user namespaces); running $(basename "$1") on the system's network"
exec "$@"
