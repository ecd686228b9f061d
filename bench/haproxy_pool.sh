#!/usr/bin/env bash
# N vorlane-relays behind one HAProxy in TCP mode, as one relay_bench peer:
#
#   haproxy_pool.sh RELAY LISTEN TARGET_PORT N off|v1|v2
#
# HAProxy listens on 127.0.0.1:LISTEN and balances round robin over N relays
# (events engine, each on a port the system picks, read from its log) that
# reach 127.0.0.1:TARGET_PORT. With v1 or v2 it opens each connection with a
# PROXY header, which the relays trust from 127.0.0.1; with off it sends none
# and they trust nobody. Runs until killed; the bench kills its whole process
# group, the relays with it.
set -euo pipefail
relay=$1 listen=$2 target=$3 count=$4 proxy=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

trust=()
send=""
if [ "$proxy" != off ]; then
    trust=(--accept-proxy-from 127.0.0.1)
    send=" send-proxy"
    [ "$proxy" = v2 ] && send=" send-proxy-v2"
fi

servers=""
for i in $(seq 1 "$count"); do
    log="$work/relay$i.log"
    "$relay" --listen 0 --bind 127.0.0.1 --target 127.0.0.1 --target-port "$target" \
        --limit 100000 --clients-per-address 0 --first-byte-timeout 0 "${trust[@]}" 2>"$log" &
    port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/.*event=listening .* port=\([0-9]*\) .*/\1/p' "$log" | head -1)
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "$port" ] || { echo "haproxy_pool: relay $i did not listen" >&2; cat "$log" >&2; exit 1; }
    servers+="    server relay$i 127.0.0.1:$port maxconn 9000$send"$'\n'
done

# As the bench's own haproxy peer: the same limits and time-outs.
cat >"$work/haproxy.cfg" <<EOF
global
    maxconn 9000
    nbthread 2
defaults
    mode tcp
    timeout connect 10s
    timeout client 120s
    timeout server 120s
frontend relay
    bind 127.0.0.1:$listen
    maxconn 9000
    default_backend relays
backend relays
    balance roundrobin
$servers
EOF
haproxy -db -f "$work/haproxy.cfg"
