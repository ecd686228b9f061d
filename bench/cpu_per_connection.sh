#!/usr/bin/env bash
# CPU time per connection through a relay pair, process by process and for
# the whole machine, with connections opened one after another as in
# relay_bench's connection-rate test (one byte echoed, then closed). Counted
# from /proc, so the split holds on a busy machine; the wall time per
# connection against the CPU time shows how busy the pair kept the cores.
#
#   bench/cpu_per_connection.sh map|sealed|spiped [SECONDS]
#
# map and sealed are two vorlane-relay (events) in Client and Server mode,
# without and with a link key; spiped is the spiped pair relay_bench runs.
# Uses build/bench (bench/run.sh builds it); RELAY=path measures another
# vorlane-relay.
set -euo pipefail
cd "$(dirname "$0")/.."

pair=$1
seconds=${2:-3}
bench=build/bench/bench/relay_bench
relay=${RELAY:-build/bench/src/server/vorlane-relay}
work=$(mktemp -d)
target_port=$((20000 + RANDOM % 10000))
far_port=$((target_port + 1))
near_port=$((target_port + 2))

"$bench" --serve-target "$target_port" &
target_pid=$!
relay_args=(--limit 100000 --clients-per-address 0 --first-byte-timeout 0 --engine events)
case $pair in
map | sealed)
    key=""
    if [ "$pair" = sealed ]; then key="LinkKey=$("$relay" --generate-key)"; fi
    umask 077  # the relay refuses a key others can read
    printf '[Vorlane]\n%s\nEncodeServer=1\n' "$key" >"$work/far.ini"
    printf '[Vorlane]\n%s\nEncodeClient=1\n' "$key" >"$work/near.ini"
    "$relay" --listen "$far_port" --target 127.0.0.1 --target-port "$target_port" \
        "${relay_args[@]}" --config "$work/far.ini" 2>/dev/null &
    far_pid=$!
    "$relay" --listen "$near_port" --target 127.0.0.1 --target-port "$far_port" \
        "${relay_args[@]}" --config "$work/near.ini" 2>/dev/null &
    near_pid=$!
    ;;
spiped)
    head -c 32 /dev/urandom >"$work/key"
    spiped -F -n 20000 -k "$work/key" -d -s "[127.0.0.1]:$far_port" -t "[127.0.0.1]:$target_port" &
    far_pid=$!
    spiped -F -n 20000 -k "$work/key" -e -s "[127.0.0.1]:$near_port" -t "[127.0.0.1]:$far_port" &
    near_pid=$!
    ;;
*)
    echo "usage: $0 map|sealed|spiped [SECONDS]" >&2
    exit 2
    ;;
esac
trap 'kill $near_pid $far_pid $target_pid 2>/dev/null; rm -rf "$work"' EXIT

ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }  # user + system, all threads
busy() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 }' /proc/stat; }

sleep 0.5
"$bench" --open-connections "$near_port" --connect-seconds 0.5 >/dev/null  # warm-up
before=("$(ticks $target_pid)" "$(ticks $far_pid)" "$(ticks $near_pid)" "$(busy)")
read -r count elapsed < <("$bench" --open-connections "$near_port" --connect-seconds "$seconds")
after=("$(ticks $target_pid)" "$(ticks $far_pid)" "$(ticks $near_pid)" "$(busy)")

hz=$(getconf CLK_TCK)
awk -v pair="$pair" -v n="$count" -v s="$elapsed" -v hz="$hz" -v cpus="$(nproc)" \
    -v target="$((after[0] - before[0]))" -v far="$((after[1] - before[1]))" \
    -v near="$((after[2] - before[2]))" -v machine="$((after[3] - before[3]))" '
    function us(t) { return t * 1e6 / hz / n }
    BEGIN {
        printf "%s: %d connections, %.0f/s, %.1f us each\n", pair, n, n / s, s * 1e6 / n
        printf "  CPU us per connection: near %.1f, far %.1f, target %.1f, whole machine %.1f\n",
               us(near), us(far), us(target), us(machine)
        printf "  cores busy: %.2f of %d\n", machine / hz / s, cpus
    }'
