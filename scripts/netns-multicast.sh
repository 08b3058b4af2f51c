#!/bin/sh
# Runs a command inside a fresh private network namespace (made by `unshare -n`) with the
# loopback interface up and all multicast routed to it, so multicast traffic of the command
# stays on this machine.   Usage: unshare -n sh scripts/netns-multicast.sh COMMAND [ARG...]
set -eu

# Only ever in a namespace of our own: a fresh one has no interface up (lo included).
others=$(ip -o link show up | grep -vc ': lo:' || true)
if [ "$others" != 0 ]; then
    echo "netns-multicast.sh: not in a private network namespace" >&2
    exit 3
fi

ip link set lo up
# With an explicit source: 127.0.0.1 is host-scoped, so the kernel would not pick it
# for a link route and the answers would have nowhere to go.
ip route add 239.0.0.0/8 dev lo src 127.0.0.1
exec "$@"
