#!/usr/bin/env bash
# The watcher's pass over COUNT standing alarms with every delay set and the
# e-mail due (watcher_bench), on a private session bus with a notification
# server, REPEATS times; and the e-mail text for growing numbers of PVs.
#
#   bench/run_watcher_bench.sh [COUNT] [REPEATS]      (after scripts/build)
#
# The mail server refuses connections, so that the e-mail waits for its next
# attempt; SMTP=accept starts one that takes every mail (aiosmtpd's sink), so
# that the pass after the e-mail takes in the delivery of every PV.
# REMINDER=N sets the reminder interval (N seconds of the bench's clock): with
# SMTP=accept and N below 10, one of the later passes gathers the reminders.
# ORDER=shuffled fills the map in a shuffled order, as alarms come from a real
# server, instead of in name order.
# TRICKLE=1 brings a new alarm before each later pass, which falls due for the
# e-mail at once and joins the mail waiting for its next attempt.
# STATE=1 saves the status map as under a durable subscription (a file per
# repeat in the bench's own directory): the copy for it is part of the passes.
# WATCHER_BENCH= runs another build's watcher_bench (to compare two builds in
# the same conditions).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/benchlib.sh"
count="${1:-100000}"
repeats="${2:-5}"

load_note
smtp_port="$(free_port)"
if [ "${SMTP:-}" = accept ]; then
    /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$smtp_port" -c aiosmtpd.handlers.Sink &
    pids+=($!)
    sleep 1
fi
cat > "$work/pharolux.ini" <<INI
[ActiveMQConnectivity]
ActiveMQURI=tcp://127.0.0.1:1
ActiveMQTopicName=IDLE
DesktopNotificationTimeout=10
EMailNotificationTimeout=20
LaboratoryNotificationTimeout=30
ReminderInterval=${REMINDER:-0}
EMailNotificationFrom=pharolux@localhost
EMailNotificationTo=operators@localhost
EMailNotificationServerName=127.0.0.1
EMailNotificationServerPort=$smtp_port
INI
# The server prints every notification it takes; the bench's own output is
# the figures (the e-mail attempts report on standard error).
if [ -n "${ORDER:-}" ]; then
    export WATCHER_BENCH_ORDER="$ORDER"
fi
if [ "${TRICKLE:-}" = 1 ]; then
    export WATCHER_BENCH_TRICKLE=1
fi
if [ "${STATE:-}" = 1 ]; then
    export WATCHER_BENCH_STATE="$work/state"
fi
PHAROLUXCONFIG="$work/pharolux.ini" dbus-run-session -- bash -c '
    "$1/tests/bin/plainnotificationserver" > /dev/null &
    server=$!
    sleep 1
    GLIBC_TUNABLES="$4" ${WRAP:-} "${WATCHER_BENCH:-$1/bench/bin/watcher_bench}" "$2" "$3" 2> /dev/null |
        grep -v "^Sending alarm notification"
    kill $server' bench "$build" "$count" "$repeats" "$daemon_tunables"
