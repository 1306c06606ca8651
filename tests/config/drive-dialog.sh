#!/bin/sh
# Runs the settings program on the X display of DISPLAY (e.g. under
# xvfb-run), waits until its window is shown, gives it the keyboard, then
#   - with SHOT other than "-", saves a picture of the window there;
#   - sends the steps as keyboard input, each step a blank-separated list
#     of xdotool key names (e.g. "Tab Tab ctrl+a 6 0 Return", "Escape");
#   - without steps, ends the program with SIGTERM.
# Exits with the program's exit status (128+n after signal n).
#
#   drive-dialog.sh PROGRAM SHOT|- [STEP]...
set -u
program=$1
shot=$2
shift 2

"$program" &
pid=$!

fail() {
    echo "drive-dialog: $*" >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 90
}

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Pharolux Configuration$' | head -n 1)
[ -n "$window" ] || fail "no window appeared"

# Without a window manager nobody hands the window the keyboard; the X
# server queues the keys after the focus change, so none is lost.
timeout 60 xdotool windowfocus --sync "$window" || fail "the window did not take the input focus"

if [ "$shot" != "-" ]; then
    # Give the first paint time to reach the screen.
    sleep 1
    import -window "$window" "$shot" || fail "no picture taken"
fi

if [ $# -eq 0 ]; then
    kill -TERM "$pid"
fi
for step in "$@"; do
    # shellcheck disable=SC2086 # one key name per word
    xdotool key --delay 50 $step || fail "keys not sent: $step"
done

wait "$pid"
