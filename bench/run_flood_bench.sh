#!/usr/bin/env bash
# Alarm flood: the Java publisher sends COUNT alarm-state map messages as fast
# as it can to a local broker; the daemon's alarm intake (flood_bench) and a
# Java JMS consumer (FloodConsumer) subscribe to the same topic in the same
# run. Prints, for each consumer, the time from the publisher's last send to
# its last receipt (the drain), from the first send to the last receipt, and
# the CPU time it used; then medians and spreads over the runs.
#
#   bench/run_flood_bench.sh [COUNT] [RUNS]      (after scripts/build)
#
# With QUEUES=1 the receive queues of both consumers' sockets are sampled
# (ss, every 10 ms) and the last moment either held unread bytes is shown.
# WRAP (such as "perf record -g") runs flood_bench under a profiler.
# DAEMON_URI_QUERY (such as "?jms.prefetchPolicy.topicPrefetch=1000") is
# added to the daemon's broker URI, JAVA_URI_QUERY (such as
# "?wireFormat.cacheEnabled=false") to the Java consumer's. FLOOD_BENCH
# runs another flood_bench binary (an earlier build, to compare in the same
# conditions).
# PVS=P spreads the messages over P PVs, raised and cleared by turns, as an
# alarm server with a fixed set of PVs sends them; by default every message
# is a new PV, so the status map grows by COUNT entries. The daemon's side
# runs with the allocator set as in its unit; DAEMON_TUNABLES= runs it without.
# CGROUPS=1 runs each party in a CPU control group of its own (benchlib.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/benchlib.sh"
count="${1:-100000}"
runs="${2:-3}"
timeout=$((60 + count / 1000))

load_note
start_broker
printf '[ActiveMQConnectivity]\nActiveMQURI=%s\nActiveMQTopicName=FLOOD.IDLE\n' "$uri" > "$work/pharolux.ini"

# Samples "ms pid recvq" lines for the sockets of the given processes.
sample_queues() { # out pid...
    local out="$1"; shift
    local pattern
    pattern="$(printf 'pid=%s,|' "$@")"; pattern="${pattern%|}"
    while true; do
        local now; now="$(date +%s%3N)"
        ss -tnpH state established 2>/dev/null | grep -E "$pattern" \
            | awk -v now="$now" '{ match($0, /pid=[0-9]+/); print now, substr($0, RSTART + 4, RLENGTH - 4), $1 }' >> "$out" || true
        sleep 0.01
    done
}

for run in $(seq 1 "$runs"); do
    # A fresh topic per run, so that no consumer sees another run's tail.
    topic="FLOOD$run"
    in_cgroup daemon env PHAROLUXCONFIG="$work/pharolux.ini" GLIBC_TUNABLES="$daemon_tunables" ${WRAP:-} \
        "${FLOOD_BENCH:-$build/bench/bin/flood_bench}" "$uri${DAEMON_URI_QUERY:-}" "$topic" "$count" "$timeout" \
        > "$work/pharolux.$run" 2>&1 &
    pharolux=$!
    in_cgroup java "${java_cmd[@]}" FloodConsumer "$uri${JAVA_URI_QUERY:-}" "$topic" "$count" "$timeout" > "$work/java.$run" 2>/dev/null &
    javaconsumer=$!
    wait_for "$work/pharolux.$run" ready
    wait_for "$work/java.$run" ready
    sampler=""
    if [[ ${QUEUES:-0} == 1 ]]; then
        sample_queues "$work/queues.$run" "$pharolux" "$javaconsumer" &
        sampler=$!
    fi
    broker_before="$(cpu_ms "$broker_pid")"
    (in_cgroup publisher "${java_cmd[@]}" AlarmPublisher "$uri" "" "" "$topic" "flood:$count${PVS:+:$PVS}") > "$work/publisher.$run" 2>/dev/null
    wait "$pharolux" || true; grep -E "^threads|DBG" "$work/pharolux.$run" || true
    wait "$javaconsumer" || true
    if [[ -n $sampler ]]; then kill "$sampler" 2>/dev/null || true; wait "$sampler" 2>/dev/null || true; fi
    broker_cpu=$(( $(cpu_ms "$broker_pid") - broker_before ))
    start="$(sed -n 's/^flood start \([0-9]*\)$/\1/p' "$work/publisher.$run")"
    read -r sent end < <(sed -n 's/^flood sent [0-9]* in \([0-9]*\) ms, end \([0-9]*\).*/\1 \2/p' "$work/publisher.$run")
    read -r p_count p_first p_last p_cpu < <(sed -n 's/^pharolux received \([0-9]*\) first \([0-9]*\) last \([0-9]*\) cpu \([0-9]*\).*$/\1 \2 \3 \4/p' "$work/pharolux.$run")
    read -r j_count j_first j_last j_cpu < <(sed -n 's/^java received \([0-9]*\) first \([0-9]*\) last \([0-9]*\) cpu \([0-9]*\).*$/\1 \2 \3 \4/p' "$work/java.$run")
    echo "run $run: publisher sent $count in $sent ms;" \
         "pharolux took $p_count, drain $((p_last - end)) ms, all in $((p_last - start)) ms, cpu $p_cpu ms;" \
         "java took $j_count, drain $((j_last - end)) ms, all in $((j_last - start)) ms, cpu $j_cpu ms;" \
         "broker cpu $broker_cpu ms"
    echo "$((p_last - end)) $((j_last - end)) $((p_last - start)) $((j_last - start)) $p_cpu $j_cpu $sent $broker_cpu" >> "$work/figures"
    if [[ -n $sampler ]]; then
        for who in "pharolux $pharolux" "java $javaconsumer"; do
            set -- $who
            lastq="$(awk -v pid="$2" '$2 == pid && $3 > 0 { t = $1 } END { printf "%.0f\n", t }' "$work/queues.$run")"
            echo "  $1: unread bytes in its socket last seen $((lastq - end)) ms after the last send"
        done
    fi
done
echo "medians (min..max) over $runs runs of $count messages:"
echo "  drain: pharolux $(cut -d' ' -f1 "$work/figures" | median_spread) ms, java $(cut -d' ' -f2 "$work/figures" | median_spread) ms"
echo "  first send to last receipt: pharolux $(cut -d' ' -f3 "$work/figures" | median_spread) ms, java $(cut -d' ' -f4 "$work/figures" | median_spread) ms"
echo "  cpu: pharolux $(cut -d' ' -f5 "$work/figures" | median_spread) ms, java $(cut -d' ' -f6 "$work/figures" | median_spread) ms"
echo "  publisher sent all in $(cut -d' ' -f7 "$work/figures" | median_spread) ms, broker cpu $(cut -d' ' -f8 "$work/figures" | median_spread) ms"
