#!/usr/bin/env bash
# Alarm flood: the Java publisher sends COUNT alarm-state map messages as fast
# as it can to a local broker; the daemon's alarm intake (flood_bench) and a
# Java JMS consumer (FloodConsumer) subscribe to the same topic in the same
# run. Prints, for each consumer, the time from the publisher's first send to
# the last message taken in, and whether all arrived.
#
#   bench/run_flood_bench.sh [COUNT] [RUNS]      (after scripts/build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-100000}"
runs="${2:-3}"
build="$root/build"
classpath="$build/tests/peers/classes:/usr/share/activemq/lib/*"
java_bin=java
if [[ -x /usr/lib/jvm/default-java/bin/java ]]; then java_bin=/usr/lib/jvm/default-java/bin/java; fi

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
uri="tcp://127.0.0.1:$port"
"$root/scripts/broker" "$port" "$work/broker" > "$work/broker.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 240); do
    if (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.25
done

wait_for() { # file text
    for _ in $(seq 1 600); do
        if grep -q "$2" "$1" 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "timed out waiting for '$2' in $1" >&2
    cat "$1" >&2
    return 1
}

printf '[ActiveMQConnectivity]\nActiveMQURI=%s\nActiveMQTopicName=FLOOD\n' "$uri" > "$work/pharolux.ini"

for run in $(seq 1 "$runs"); do
    # A fresh topic per run, so that no consumer sees another run's tail.
    topic="FLOOD$run"
    sed -i "s/^ActiveMQTopicName=.*/ActiveMQTopicName=$topic/" "$work/pharolux.ini"
    PHAROLUXCONFIG="$work/pharolux.ini" "$build/bench/bin/flood_bench" "$count" 300 > "$work/pharolux.$run" 2>&1 &
    pharolux=$!
    "$java_bin" -Xmx1g -cp "$classpath" FloodConsumer "$uri" "$topic" "$count" 300 > "$work/java.$run" 2>/dev/null &
    javaconsumer=$!
    wait_for "$work/pharolux.$run" ready
    wait_for "$work/java.$run" ready
    "$java_bin" -Xmx1g -cp "$classpath" AlarmPublisher "$uri" "" "" "$topic" "flood:$count" > "$work/publisher.$run" 2>/dev/null
    wait "$pharolux" || true
    wait "$javaconsumer" || true
    start="$(sed -n 's/^flood start \([0-9]*\)$/\1/p' "$work/publisher.$run")"
    sent="$(sed -n 's/^flood sent [0-9]* in \([0-9]*\) ms.*/\1/p' "$work/publisher.$run")"
    read -r p_count p_first p_last p_cpu < <(sed -n 's/^pharolux received \([0-9]*\) first \([0-9]*\) last \([0-9]*\) cpu \([0-9]*\).*$/\1 \2 \3 \4/p' "$work/pharolux.$run")
    read -r j_count j_first j_last j_cpu < <(sed -n 's/^java received \([0-9]*\) first \([0-9]*\) last \([0-9]*\) cpu \([0-9]*\).*$/\1 \2 \3 \4/p' "$work/java.$run")
    echo "run $run: publisher sent $count in ${sent} ms;" \
         "pharolux took in $p_count in $((p_last - start)) ms (first to last $((p_last - p_first)) ms, cpu $p_cpu ms);" \
         "java took in $j_count in $((j_last - start)) ms (first to last $((j_last - j_first)) ms, cpu $j_cpu ms)"
done
