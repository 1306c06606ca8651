#!/bin/sh
# Runs a program as systemd runs a service whose output goes to the journal,
# with a journal of its own: in a mount namespace of its own (unshare -m), a
# private systemd-journald writes to JOURNAL_DIR, and the program's standard
# output is a stream to it, named in JOURNAL_STREAM.
#
#   unshare -m --propagation private sh journal-run.sh JOURNAL_DIR PROGRAM [ARGUMENT...]
#
# SIGTERM goes on to the program; the exit status is the program's.
set -eu
journal=$1
shift
mkdir -p /run/systemd/journal /run/log/journal
mount -t tmpfs -o mode=0755 tmpfs /run/systemd/journal
mount --bind "$journal" /run/log/journal
/lib/systemd/systemd-journald >/dev/null 2>&1 &
journald=$!
tries=0
while [ ! -S /run/systemd/journal/stdout ] || [ ! -S /run/systemd/journal/socket ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "journal-run: systemd-journald did not start" >&2
        exit 1
    fi
    sleep 0.1
done
# The stream's header, then the program itself on it.
python3 -c '
import os, socket, sys
stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
stream.connect("/run/systemd/journal/stdout")
stream.shutdown(socket.SHUT_RD)
name = os.path.basename(sys.argv[1])
stream.sendall((name + "\n\n6\n0\n0\n0\n0\n").encode())
status = os.fstat(stream.fileno())
os.environ["JOURNAL_STREAM"] = "%d:%d" % (status.st_dev, status.st_ino)
os.dup2(stream.fileno(), 1)
os.execv(sys.argv[1], sys.argv[1:])
' "$@" &
program=$!
trap 'kill -TERM "$program" 2>/dev/null || true' TERM INT
status=0
wait "$program" || status=$?
# The signal passed on cuts the first wait short; the second gives the
# program's own status.
if [ "$status" -gt 128 ]; then
    status=0
    wait "$program" || status=$?
fi
kill -TERM "$journald" 2>/dev/null || true
wait "$journald" 2>/dev/null || true
exit "$status"
