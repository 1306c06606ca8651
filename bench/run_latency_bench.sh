#!/usr/bin/env bash
# Latency from publish to status map at a steady rate: SteadyPublisher sends
# RATE alarm-state messages a second (PVs raised and cleared in turn) for
# SECONDS seconds; the daemon's alarm intake (latency_bench) and a Java JMS
# listener (LatencyConsumer) on the same topic note for each message the time
# from its send to its arrival (the map, the listener). The first two seconds
# are warm-up and left out. Prints p50, p99, p99.9 and the maximum in
# microseconds for both, per run and as medians (min..max) over the runs.
# The daemon's figures are also split at its socket (ReceiveClock): upstream
# (from the send until the kernel had the bytes: publisher, broker, loopback),
# daemon (from there to the map) and, within that, the reader's wake-up.
#
#   bench/run_latency_bench.sh [SECONDS] [RUNS] [RATE...]   (after scripts/build)
#   defaults: 30 s, 3 runs, rates 1000 and 10000
#
# LATENCY_BENCH runs another latency_bench binary (an earlier build, to
# compare in the same conditions); JAVA_URI_QUERY (such as
# "?wireFormat.cacheEnabled=false") is added to the Java listener's broker
# URI. The daemon's side runs with the allocator
# set as in its unit (DAEMON_TUNABLES= runs it without); CGROUPS=1 runs each
# party in a CPU control group of its own (benchlib.sh). SPLIT=1 also pairs
# the two consumers message by message (how much later the daemon's side had
# each message than the Java listener, and how many of the daemon's slowest
# 1 % the Java listener had late too: a stall both see lies upstream) and runs
# wakeup_probe beside each run: how late the machine wakes a sleeping thread.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/benchlib.sh"
seconds="${1:-30}"
runs="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
rates=("$@")
if [[ ${#rates[@]} -eq 0 ]]; then rates=(1000 10000); fi
pvs=1000

split="${SPLIT:-0}"

# Pairs the two consumers' dumps ("SENT LATENCY" a line) by send time, after
# the warm-up.
pair_figures() { # pharolux-dump java-dump skip
    /usr/bin/python3 - "$@" <<'PY'
import sys
def load(path, skip):
    with open(path) as f:
        return dict(tuple(map(int, line.split())) for line in list(f)[skip:])
skip = int(sys.argv[3])
daemon, java = load(sys.argv[1], skip), load(sys.argv[2], skip)
pairs = [(daemon[sent], java[sent]) for sent in daemon if sent in java]
if not pairs:
    sys.exit(print("  pairs: none"))
n = len(pairs)
diffs = sorted(d - j for d, j in pairs)
cut = sorted(d for d, _ in pairs)[n * 99 // 100 - 1]
slowest = [j for d, j in pairs if d > cut]
print(f"  pairs {n}: pharolux minus java p1 {diffs[n // 100]} p50 {diffs[n // 2]} p99 {diffs[n * 99 // 100 - 1]} us;"
      f" of the {len(slowest)} slowest (over {cut} us) {sum(j >= 1000 for j in slowest)} were 1 ms or later for java")
PY
}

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
        dump=()
        if [[ $split == 1 ]]; then dump=(env LATENCY_DUMP="$work/dump.pharolux"); fi
        in_cgroup daemon "${dump[@]}" env PHAROLUXCONFIG="$work/pharolux.ini" GLIBC_TUNABLES="$daemon_tunables" \
            "${LATENCY_BENCH:-$build/bench/bin/latency_bench}" "$uri" "$topic" "$count" "$skip" "$timeout" \
            > "$work/pharolux.$rate.$run" 2>&1 &
        pharolux=$!
        if [[ $split == 1 ]]; then dump=(env LATENCY_DUMP="$work/dump.java"); fi
        in_cgroup java "${dump[@]}" "${java_cmd[@]}" LatencyConsumer "$uri${JAVA_URI_QUERY:-}" "$topic" "$count" "$skip" "$timeout" > "$work/java.$rate.$run" 2>/dev/null &
        javaconsumer=$!
        wait_for "$work/pharolux.$rate.$run" ready
        wait_for "$work/java.$rate.$run" ready
        probe=""
        if [[ $split == 1 ]]; then
            in_cgroup daemon "$build/bench/bin/wakeup_probe" "$seconds" > "$work/wakeup.$rate.$run" &
            probe=$!
        fi
        (in_cgroup publisher "${java_cmd[@]}" SteadyPublisher "$uri" "$topic" "$rate" "$seconds" "$pvs") > "$work/publisher.$rate.$run" 2>/dev/null
        wait "$pharolux" || true
        wait "$javaconsumer" || true
        if [[ -n $probe ]]; then wait "$probe" || true; fi
        read -r pn p50 p99 p999 pmax < <(sed -n 's/^pharolux latency n \([0-9]*\) p50 \([-0-9]*\) p99 \([-0-9]*\) p999 \([-0-9]*\) max \([-0-9]*\).*/\1 \2 \3 \4 \5/p' "$work/pharolux.$rate.$run")
        read -r jn j50 j99 j999 jmax < <(sed -n 's/^java latency n \([0-9]*\) p50 \([-0-9]*\) p99 \([-0-9]*\) p999 \([-0-9]*\) max \([-0-9]*\).*/\1 \2 \3 \4 \5/p' "$work/java.$rate.$run")
        late="$(sed -n 's/.*late at most \([0-9]*\) ms.*/\1/p' "$work/publisher.$rate.$run")"
        echo "$rate/s run $run (publisher late at most ${late} ms):" \
             "pharolux n $pn p50 $p50 p99 $p99 p99.9 $p999 max $pmax us;" \
             "java n $jn p50 $j50 p99 $j99 p99.9 $j999 max $jmax us"
        echo "$p50 $p99 $p999 $pmax $j50 $j99 $j999 $jmax" >> "$work/figures.$rate"
        if grep -q '^pharolux split' "$work/pharolux.$rate.$run"; then
            read -r sn u50 u99 u999 d50 d99 d999 w50 w99 w999 < <(awk '/^pharolux split n / { print $4, $6, $7, $8, $10, $11, $12, $14, $15, $16 }' "$work/pharolux.$rate.$run")
            echo "  split n $sn (p50/p99/p99.9 us): upstream $u50/$u99/$u999; daemon $d50/$d99/$d999, of it the reader's wake-up $w50/$w99/$w999"
            echo "$u50 $u99 $d50 $d99" >> "$work/split.$rate"
        fi
        if [[ $split == 1 ]]; then
            pair_figures "$work/dump.pharolux" "$work/dump.java" "$skip"
            echo "  machine: $(cat "$work/wakeup.$rate.$run")"
        fi
    done
    f="$work/figures.$rate"
    echo "$rate/s, medians (min..max) over $runs runs, microseconds:"
    echo "  p50:   pharolux $(cut -d' ' -f1 "$f" | median_spread), java $(cut -d' ' -f5 "$f" | median_spread)"
    echo "  p99:   pharolux $(cut -d' ' -f2 "$f" | median_spread), java $(cut -d' ' -f6 "$f" | median_spread)"
    echo "  p99.9: pharolux $(cut -d' ' -f3 "$f" | median_spread), java $(cut -d' ' -f7 "$f" | median_spread)"
    echo "  max:   pharolux $(cut -d' ' -f4 "$f" | median_spread), java $(cut -d' ' -f8 "$f" | median_spread)"
    if [[ -s $work/split.$rate ]]; then
        s="$work/split.$rate"
        echo "  upstream p50 $(cut -d' ' -f1 "$s" | median_spread), p99 $(cut -d' ' -f2 "$s" | median_spread);" \
             "daemon p50 $(cut -d' ' -f3 "$s" | median_spread), p99 $(cut -d' ' -f4 "$s" | median_spread)"
    fi
done
