#!/usr/bin/env bash
# A redundant pair of pharolux-daemon (the real program, two instances on one
# machine, each with its own settings and state) on a local broker, with an
# SMTP server that keeps every mail:
#
#  1. take-over after SIGKILL of the leader, KILLS rounds: from the kill to the
#     standby's "Leading the pair" line; before each kill one alarm of a PV
#     of its own is published and the kill falls at a random moment of its
#     e-mail's delay (1 s) and dialogue, so that some kills hit a mail in
#     flight. Then every PV is looked for in the mails: PVs never mailed
#     (lost) and PVs mailed twice (told twice), per 100 take-overs;
#  2. take-over after SIGSTOP of the leader (a hung host), STOPS rounds, with
#     the inactivity duration at 3000 ms and the lease at 2000 ms: from the
#     stop to the standby's line; then SIGCONT, and the time until the old
#     leader stands by;
#  3. the cost of a standby beside its leader and beside a single daemon: CPU
#     time over IDLE seconds and resident memory.
#
#   bench/run_pair_bench.sh [KILLS] [STOPS] [IDLE]     defaults: 100 20 60
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/benchlib.sh"
kills="${1:-100}"
stops="${2:-20}"
idle="${3:-60}"
daemon_bin="${DAEMON:-$build/bin/pharolux-daemon}"

load_note
start_broker
mkdir -p "$work/mail"
/usr/bin/python3 "$root/tests/peers/smtpserver.py" --outdir "$work/mail" > "$work/smtp.out" 2>&1 &
pids+=($!)
wait_for "$work/smtp.out" PORT
smtp_port="$(sed -n 's/^PORT //p' "$work/smtp.out")"

settings() { # name lease
    cat > "$work/$1.ini" <<INI
[ActiveMQConnectivity]
ActiveMQURI=failover:($uri?wireFormat.maxInactivityDuration=3000)?initialReconnectDelay=100&maxReconnectDelay=1000
ActiveMQTopicName=ALARM
PairQueueName=BENCH.LEADER
PairInstanceName=$1
PairLeaseTime=$2
EMailNotificationTimeout=1
EMailNotificationFrom=pharolux@example.org
EMailNotificationTo=operators@example.org
EMailNotificationServerName=127.0.0.1
EMailNotificationServerPort=$smtp_port
INI
}
declare -A running
start_instance() { # name
    local out="$work/$1.out.$RANDOM"
    PHAROLUXCONFIG="$work/$1.ini" HOME="$work/$1" XDG_STATE_HOME="$work/$1-state" \
        "$daemon_bin" > "$out" 2> "$out.err" &
    running[$1]=$!
    pids+=($!)
    echo "$out" > "$work/$1.current"
}
now_ms() { date +%s%3N; }
# Waits until the instance's current output holds the text more often than
# BEFORE times (default 0); prints the time.
await() { # name text [before]
    local file; file="$(cat "$work/$1.current")"
    for _ in $(seq 1 6000); do
        if (( $(grep -c "$2" "$file" 2>/dev/null || true) > ${3:-0} )); then now_ms; return 0; fi
        sleep 0.01
    done
    echo "timed out waiting for '$2' from $1" >&2
    cat "$file" "$file.err" >&2
    return 1
}
count_of() { grep -c "$2" "$(cat "$work/$1.current")" 2>/dev/null || true; }
other() { [[ $1 == a ]] && echo b || echo a; }
publish() { "${java_cmd[@]}" AlarmPublisher "$uri" "" "" ALARM "$@" > /dev/null 2>&1; }

settings a 2000
settings b 2000
start_instance a
await a "Leading the pair; partner: none" > /dev/null
start_instance b
await b "Standing by for a" > /dev/null

echo "== take-over after SIGKILL, $kills rounds"
: > "$work/kill.ms"
leader=a
for i in $(seq 1 "$kills"); do
    standby="$(other "$leader")"
    publish "map:TEXT=STATE|NAME=epics://bench:pv$i|SEVERITY=MAJOR|STATUS=HIHI_ALARM"
    sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
    sleep "$((RANDOM % 2))"
    killed_at="$(now_ms)"
    kill -KILL "${running[$leader]}"
    wait "${running[$leader]}" 2>/dev/null || true
    took="$(await "$standby" "Leading the pair")"
    echo "$((took - killed_at))" >> "$work/kill.ms"
    start_instance "$leader"
    await "$leader" "Standing by for $standby" > /dev/null
    leader="$standby"
done
echo "take-over (ms): $(median_spread < "$work/kill.ms")"
sleep 5
lost=0; twice=0
for i in $(seq 1 "$kills"); do
    n="$( { grep -l -w -F "bench:pv$i" "$work/mail"/*.eml 2>/dev/null || true; } | wc -l)"
    if (( n == 0 )); then lost=$((lost + 1)); fi
    if (( n > 1 )); then twice=$((twice + 1)); fi
done
echo "alarms: $kills; never mailed: $lost; mailed twice: $twice ($(( twice * 100 / kills )) per 100 take-overs)"

echo "== take-over after SIGSTOP, $stops rounds (inactivity 3000 ms, lease 2000 ms)"
: > "$work/stop.ms"; : > "$work/back.ms"
# The broker's first inactivity check comes 10 s after a connection opens.
sleep 10
for i in $(seq 1 "$stops"); do
    standby="$(other "$leader")"
    led_before="$(count_of "$standby" "Leading the pair")"
    stood_before="$(count_of "$leader" "Standing by")"
    stopped_at="$(now_ms)"
    kill -STOP "${running[$leader]}"
    took="$(await "$standby" "Leading the pair" "$led_before")"
    echo "$((took - stopped_at))" >> "$work/stop.ms"
    kill -CONT "${running[$leader]}"
    resumed_at="$(now_ms)"
    back="$(await "$leader" "Standing by" "$stood_before")"
    echo "$((back - resumed_at))" >> "$work/back.ms"
    # The resumed one reconnects; its new connection needs the broker's
    # first check behind it before the next stop.
    sleep 11
    leader="$standby"
done
echo "take-over (ms): $(median_spread < "$work/stop.ms")"
echo "resumed leader standing by (ms): $(median_spread < "$work/back.ms")"

echo "== the cost of a standby, $idle s idle"
standby="$(other "$leader")"
settings single 2000
sed -i '/^Pair/d' "$work/single.ini"
start_instance single
await single "No alarms active" > /dev/null
sleep 5
for name in "$leader" "$standby" single; do
    eval "cpu0_$name=$(cpu_ms "${running[$name]}")"
done
sleep "$idle"
for name in "$leader" "$standby" single; do
    cpu0="cpu0_$name"
    role=$([[ $name == "$leader" ]] && echo "leader " || ([[ $name == single ]] && echo "single " || echo "standby"))
    echo "$role: cpu $(( $(cpu_ms "${running[$name]}") - ${!cpu0} )) ms in $idle s, rss $(rss_kb "${running[$name]}") kB"
done
