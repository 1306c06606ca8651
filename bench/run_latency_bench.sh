#!/usr/bin/env bash
# Latency from publish to status map at a steady rate: SteadyPublisher sends
# RATE alarm-state messages a second (PVs raised and cleared in turn) for
# SECONDS seconds; the daemon's alarm intake (latency_bench) and a Java JMS
# listener (LatencyConsumer) on the same topic note for each message the time
# from its send to its arrival (the map, the listener). The first two seconds
# are warm-up and left out. Prints p50, p99, p99.9 and the maximum in
# microseconds for both, per run and as medians (min..max) over the runs.
#
#   bench/run_latency_bench.sh [SECONDS] [RUNS] [RATE...]   (after scripts/build)
#   defaults: 30 s, 3 runs, rates 1000 and 10000
#
# LATENCY_BENCH runs another latency_bench binary (an earlier build, to
# compare in the same conditions). The daemon's side runs with the allocator
# set as in its unit (DAEMON_TUNABLES= runs it without); CGROUPS=1 runs each
# party in a CPU control group of its own (benchlib.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/benchlib.sh"
seconds="${1:-30}"
runs="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
rates=("$@")
if [[ ${#rates[@]} -eq 0 ]]; then rates=(1000 10000); fi
pvs=1000

load_note
start_broker
printf '[ActiveMQConnectivity]\nActiveMQURI=%s\nActiveMQTopicName=STEADY.IDLE\n' "$uri" > "$work/pharolux.ini"

for rate in "${rates[@]}"; do
    count=$((rate * seconds))
    skip=$((rate * 2))
    timeout=$((seconds + 120))
    : > "$work/figures.$rate"
    for run in $(seq 1 "$runs"); do
        topic="STEADY$rate.$run"
        in_cgroup daemon env PHAROLUXCONFIG="$work/pharolux.ini" GLIBC_TUNABLES="$daemon_tunables" \
            "${LATENCY_BENCH:-$build/bench/bin/latency_bench}" "$uri" "$topic" "$count" "$skip" "$timeout" \
            > "$work/pharolux.$rate.$run" 2>&1 &
        pharolux=$!
        in_cgroup java "${java_cmd[@]}" LatencyConsumer "$uri" "$topic" "$count" "$skip" "$timeout" > "$work/java.$rate.$run" 2>/dev/null &
        javaconsumer=$!
        wait_for "$work/pharolux.$rate.$run" ready
        wait_for "$work/java.$rate.$run" ready
        (in_cgroup publisher "${java_cmd[@]}" SteadyPublisher "$uri" "$topic" "$rate" "$seconds" "$pvs") > "$work/publisher.$rate.$run" 2>/dev/null
        wait "$pharolux" || true
        wait "$javaconsumer" || true
        read -r pn p50 p99 p999 pmax < <(sed -n 's/^pharolux latency n \([0-9]*\) p50 \([-0-9]*\) p99 \([-0-9]*\) p999 \([-0-9]*\) max \([-0-9]*\).*/\1 \2 \3 \4 \5/p' "$work/pharolux.$rate.$run")
        read -r jn j50 j99 j999 jmax < <(sed -n 's/^java latency n \([0-9]*\) p50 \([-0-9]*\) p99 \([-0-9]*\) p999 \([-0-9]*\) max \([-0-9]*\).*/\1 \2 \3 \4 \5/p' "$work/java.$rate.$run")
        late="$(sed -n 's/.*late at most \([0-9]*\) ms.*/\1/p' "$work/publisher.$rate.$run")"
        echo "$rate/s run $run (publisher late at most ${late} ms):" \
             "pharolux n $pn p50 $p50 p99 $p99 p99.9 $p999 max $pmax us;" \
             "java n $jn p50 $j50 p99 $j99 p99.9 $j999 max $jmax us"
        echo "$p50 $p99 $p999 $pmax $j50 $j99 $j999 $jmax" >> "$work/figures.$rate"
    done
    f="$work/figures.$rate"
    echo "$rate/s, medians (min..max) over $runs runs, microseconds:"
    echo "  p50:   pharolux $(cut -d' ' -f1 "$f" | median_spread), java $(cut -d' ' -f5 "$f" | median_spread)"
    echo "  p99:   pharolux $(cut -d' ' -f2 "$f" | median_spread), java $(cut -d' ' -f6 "$f" | median_spread)"
    echo "  p99.9: pharolux $(cut -d' ' -f3 "$f" | median_spread), java $(cut -d' ' -f7 "$f" | median_spread)"
    echo "  max:   pharolux $(cut -d' ' -f4 "$f" | median_spread), java $(cut -d' ' -f8 "$f" | median_spread)"
done
