#!/usr/bin/env bash
# Memory and idle cost of pharolux-daemon (the real program) beside a Java JMS
# consumer (FloodConsumer) subscribed to the same topic of a local broker:
#
#  1. idle: resident set size after start, and over IDLE seconds the CPU time
#     used and the wake-ups (context switches) of every thread;
#  2. standing alarms: the resident set size once COUNT distinct PVs are in
#     alarm (AlarmPublisher flood:COUNT);
#  3. soak: SteadyPublisher raises and clears PVS PVs at RATE messages a
#     second for SOAK seconds; the resident set size is sampled every 10 s.
#
#   bench/run_memory_bench.sh [SOAK_SECONDS] [IDLE_SECONDS] [COUNT] [RATE] [PVS]
#   defaults: 3600 s, 60 s, 100000, 1000/s, 1000 PVs       (after scripts/build)
#
# DAEMON names another daemon binary (a copy, so that a build meanwhile does
# not touch the one that runs). The COUNT standing alarms stay in the map
# during the soak.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/benchlib.sh"
soak="${1:-3600}"
idle="${2:-60}"
count="${3:-100000}"
rate="${4:-1000}"
pvs="${5:-1000}"

# "thread wakeups" for every thread of a process: voluntary and involuntary
# context switches so far.
switches() {
    for task in /proc/"$1"/task/*; do
        printf '%s %s\n' "$(tr ' ' '_' < "$task/comm")" \
            "$(awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n }' "$task/status")"
    done | sort
}
rss_line() { # pid
    awk '/^(VmRSS|RssAnon|RssFile):/ { printf "%s %s kB  ", $1, $2 }' "/proc/$1/status"
}
status_alarms() { # daemon output file: the count of the last status line
    sed -n 's/.*Number of active alarms: \([0-9]*\).*/\1/p; s/.*No alarms active.*/0/p' "$1" | tail -1
}

load_note
start_broker
topic=ALARM
cat > "$work/pharolux.ini" <<INI
[ActiveMQConnectivity]
ActiveMQURI=failover:($uri)
ActiveMQTopicName=$topic
INI
PHAROLUXCONFIG="$work/pharolux.ini" HOME="$work" GLIBC_TUNABLES="$daemon_tunables" "${DAEMON:-$build/bin/pharolux-daemon}" > "$work/daemon.out" 2> "$work/daemon.err" &
daemon=$!
pids+=($daemon)
# It counts far more than will come, so that it stays subscribed to the end.
"${java_cmd[@]}" FloodConsumer "$uri" "$topic" 2000000000 "$((soak + idle + 3600))" > "$work/java.out" 2>/dev/null &
javaconsumer=$!
pids+=($javaconsumer)
wait_for "$work/daemon.out" "No alarms active"
wait_for "$work/java.out" ready
sleep 5

echo "== idle for $idle s"
echo "pharolux-daemon: $(rss_line "$daemon")"
echo "java consumer:   $(rss_line "$javaconsumer")"
switches "$daemon" > "$work/switches.before"
switches "$javaconsumer" > "$work/jswitches.before"
d_cpu0="$(cpu_ms "$daemon")"; j_cpu0="$(cpu_ms "$javaconsumer")"
sleep "$idle"
d_cpu=$(( $(cpu_ms "$daemon") - d_cpu0 )); j_cpu=$(( $(cpu_ms "$javaconsumer") - j_cpu0 ))
switches "$daemon" > "$work/switches.after"
switches "$javaconsumer" > "$work/jswitches.after"
wakeups() { # before after seconds: per thread name, wake-ups a second
    join -a 2 -e 0 -o 0,1.2,2.2 <(awk '{ c[$1] += $2 } END { for (n in c) print n, c[n] }' "$1" | sort) \
        <(awk '{ c[$1] += $2 } END { for (n in c) print n, c[n] }' "$2" | sort) \
        | awk -v s="$3" '{ d = $3 - $2; t += d; if (d > 0) printf "    %-18s %6.2f/s\n", $1, d / s } END { printf "    %-18s %6.2f/s\n", "all threads", t / s }'
}
echo "pharolux-daemon: cpu $d_cpu ms in $idle s; wake-ups by thread:"
wakeups "$work/switches.before" "$work/switches.after" "$idle"
echo "java consumer:   cpu $j_cpu ms in $idle s; wake-ups (all threads):"
wakeups "$work/jswitches.before" "$work/jswitches.after" "$idle" | tail -1

echo "== $count standing alarms"
"${java_cmd[@]}" AlarmPublisher "$uri" "" "" "$topic" "flood:$count" > "$work/flood.out" 2>/dev/null
for _ in $(seq 1 600); do
    if [[ "$(status_alarms "$work/daemon.out")" == "$count" ]]; then break; fi
    sleep 1
done
sleep 5
echo "pharolux-daemon ($(status_alarms "$work/daemon.out") alarms): $(rss_line "$daemon")"
echo "java consumer (took $count messages): $(rss_line "$javaconsumer")"

if [[ $soak -gt 0 ]]; then
    echo "== soak: $rate messages a second for $soak s, $pvs PVs raised and cleared"
    "${java_cmd[@]}" SteadyPublisher "$uri" "$topic" "$rate" "$soak" "$pvs" > "$work/soak.out" 2>/dev/null &
    publisher=$!
    pids+=($publisher)
    started=$(date +%s)
    while kill -0 "$publisher" 2>/dev/null; do
        sleep 10
        now=$(( $(date +%s) - started ))
        echo "$now $(rss_kb "$daemon") $(rss_kb "$javaconsumer")" >> "$work/soak.rss"
    done
    echo "  time(s)  daemon RSS(kB)  java RSS(kB)   (every 5 minutes)"
    awk '$1 % 300 < 10' "$work/soak.rss" | awk '{ printf "  %7d  %14d  %12d\n", $1, $2, $3 }'
    warm=$(( soak / 5 < 300 ? soak / 5 : 300 ))
    awk -v warm="$warm" '$1 >= warm { if (!n++) { f = $2; jf = $3 } l = $2; jl = $3; if ($2 > m) m = $2; if ($3 > jm) jm = $3 }
        END { printf "  after %d s of warm-up: daemon first %d kB, last %d kB, most %d kB; java first %d kB, last %d kB, most %d kB\n", warm, f, l, m, jf, jl, jm }' "$work/soak.rss"
    echo "  $(cat "$work/soak.out" | tail -1)"
fi
if ! kill -0 "$daemon" 2>/dev/null; then
    echo "the daemon ended early:" >&2
    cat "$work/daemon.err" >&2
    exit 1
fi
