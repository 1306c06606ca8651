# Shared parts of the benchmark scripts (sourced): the build, the Java peers,
# a private broker on a free loopback port, and the clean-up at exit.
# BUILD_DIR names the build directory to run (default build/ of the tree).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
if [[ ! -d $build_dir ]]; then
    echo "No build directory $build_dir (set BUILD_DIR to another)" >&2
    exit 1
fi
build="$(cd "$build_dir" && pwd)"
classpath="$build/tests/peers/classes:/usr/share/activemq/lib/*"
java_bin=java
if [[ -x /usr/lib/jvm/default-java/bin/java ]]; then java_bin=/usr/lib/jvm/default-java/bin/java; fi

work="$(mktemp -d)"
# The daemon's allocator as its systemd unit sets it (huge pages on request,
# large blocks from the heap); DAEMON_TUNABLES= (empty) runs the daemon's code
# without, DAEMON_TUNABLES=... with other settings.
unit_tunables="$(sed -n 's/^Environment=GLIBC_TUNABLES=//p' "$root/packaging/pharolux-daemon.service")"
daemon_tunables="${DAEMON_TUNABLES-$unit_tunables}"
pids=()
# With CGROUPS=1 the broker, the publisher, the daemon's side and the Java
# consumer each run in a CPU control group of their own with the same weight,
# as systemd runs each service in its own. Without, all their threads share
# the CPUs thread by thread, so a party with many busy threads gets more.
cgroup_root=""
if [[ ${CGROUPS:-0} == 1 ]]; then
    cgroup_root="/sys/fs/cgroup/cpu/pharolux-bench-$$"
    mkdir "$cgroup_root" || { echo "CGROUPS=1 needs a writable cgroup v1 cpu controller" >&2; exit 1; }
fi
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    if [[ -n $cgroup_root ]]; then
        sleep 1
        rmdir "$cgroup_root"/*/ "$cgroup_root" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# Replaces the calling (sub)shell with the command, in the CPU control group
# NAME when CGROUPS=1: run it as "in_cgroup NAME command... &" or in "( )".
in_cgroup() { # name command...
    local name="$1"; shift
    if [[ -z $cgroup_root ]]; then exec "$@"; fi
    mkdir -p "$cgroup_root/$name"
    exec bash -c 'echo $$ > "$0/cgroup.procs" && exec "$@"' "$cgroup_root/$name" "$@"
}

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts the broker and sets uri.
start_broker() {
    local port
    port="$(free_port)"
    uri="tcp://127.0.0.1:$port"
    in_cgroup broker "$root/scripts/broker" "$port" "$work/broker" > "$work/broker.log" 2>&1 &
    broker_pid=$!
    pids+=($broker_pid)
    for _ in $(seq 1 240); do
        if (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
        sleep 0.25
    done
    echo "the broker did not start" >&2
    cat "$work/broker.log" >&2
    return 1
}

wait_for() { # file text
    for _ in $(seq 1 600); do
        if grep -q "$2" "$1" 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "timed out waiting for '$2' in $1" >&2
    cat "$1" >&2
    return 1
}

# Median and spread of numbers, one per line on standard input: "MEDIAN (MIN..MAX)".
median_spread() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
        printf "%s (%s..%s)\n", m, v[1], v[NR] }'
}

# How a Java peer is started: "${java_cmd[@]}" Class arguments...
java_cmd=("$java_bin" -Xmx1g -cp "$classpath")

# CPU time (user and system) a process has used so far, in ms.
cpu_ms() {
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.0f\n", ($12 + $13) * 1000 / hz }' "/proc/$1/stat" 2>/dev/null || echo 0
}

# Resident set size of a process in kB.
rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

load_note() {
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)${cgroup_root:+; a CPU control group each}"
}
