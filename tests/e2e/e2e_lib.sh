# Shared by the end-to-end scripts of network ports and parallel loads
# (sourced, POSIX sh). Every process started through start_bg is killed by
# its pid at exit; every wait is bounded.

e2e_pids=""
e2e_name=${e2e_name:-e2e}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx_e2e.XXXXXX") || exit 1

e2e_cleanup() {
    for pid in $e2e_pids; do
        kill "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap e2e_cleanup EXIT

# skip REASON: exit 77, which ctest counts as skipped.
skip() {
    echo "SKIP ($e2e_name): $*"
    exit 77
}

# fail REASON: the reason, then the end of every log in the temporary directory.
fail() {
    echo "FAIL ($e2e_name): $*"
    for f in "$tmp"/*.out "$tmp"/*.err "$tmp"/*.log "$tmp"/runs/*/log; do
        [ -s "$f" ] || continue
        echo "--- ${f#"$tmp"/} (end)"
        tail -n 15 "$f"
    done
    exit 1
}

# start_bg OUT ERR COMMAND...: runs COMMAND in the background; its pid in $bg_pid.
start_bg() {
    out=$1
    err=$2
    shift 2
    # Emptied here, not only by the child's redirection: a wait for the
    # first line that follows at once would otherwise read what an earlier
    # process left in the same file (another run's pty) before the child
    # has truncated it.
    : >"$out"
    : >"$err"
    "$@" >"$out" 2>"$err" &
    bg_pid=$!
    e2e_pids="$e2e_pids $bg_pid"
}

# first_line FILE PID: waits for the first line PID prints; in $line. The
# waits here bound a hang (60 s), however busy the host.
first_line() {
    line=""
    for _ in $(seq 600); do
        line=$(head -n 1 "$1" 2>/dev/null)
        [ -n "$line" ] && return 0
        kill -0 "$2" 2>/dev/null || fail "process $2 ended before it printed its address"
        sleep 0.1
    done
    fail "no address printed within 60 s by process $2"
}

# wait_text FILE TEXT WHAT: waits (60 s at most) for TEXT to appear in FILE;
# fails with "WHAT" when it does not.
wait_text() {
    for _ in $(seq 600); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "$3"
}

# wait_end PID SECONDS: waits for PID to end; its status in $end_status.
wait_end() {
    for _ in $(seq $(($2 * 10))); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && fail "process $1 still runs after $2 s"
    wait "$1"
    end_status=$?
}

# start_sim_pty SETTINGS: kxsim --once on a new pty (image $tmp/img, log
# $tmp/sim.log, at most 300 s); its pid in $sim_pid, the pty in $pty.
start_sim_pty() {
    start_bg "$tmp/sim.out" "$tmp/sim.err" timeout 300 "$kxsim" --once --image="$tmp/img" \
        --log="$tmp/sim.log" "--settings=$1"
    sim_pid=$bg_pid
    first_line "$tmp/sim.out" "$sim_pid"
    pty=$line
    [ -c "$pty" ] || fail "kxsim's pty '$pty' is not a character device"
}

# check_image HEX BASENAME: kxsim's BASENAME.bin and .s19 hold what objcopy
# makes of HEX (at most a pad byte more).
check_image() {
    objcopy -I srec -O binary --gap-fill 0xff "$1" "$tmp/expected.bin" || fail "objcopy failed on $1"
    objcopy -I srec -O binary --gap-fill 0xff "$2.s19" "$tmp/got_srec.bin" ||
        fail "objcopy cannot read $2.s19"
    cmp -s "$2.bin" "$tmp/got_srec.bin" || fail "$2.bin and $2.s19 differ"
    want=$(stat -c %s "$tmp/expected.bin")
    got=$(stat -c %s "$2.bin")
    [ "$got" -ge "$want" ] && [ "$got" -le $((want + 1)) ] ||
        fail "$2: image of $got bytes, expected $want"
    cmp -n "$want" "$tmp/expected.bin" "$2.bin" || fail "$2: the image differs"
}

command -v objcopy >/dev/null || fail "objcopy is needed to read the firmware files"

# start_ser2net NAME ADDRESS PTY...: one ser2net (a station's) serving each
# PTY as RFC 2217 on a port of its own on ADDRESS (127.0.0.N); the ports, in
# the order of the PTYs, in $ser2net_ports. A free port is taken by the kernel, let go, then
# given to ser2net; another program could take one in between, so a ser2net
# that does not listen on all of them is tried again on new ones. Needs
# /usr/bin/python3.
start_ser2net() {
    s2n_name=$1
    s2n_address=$2
    shift 2
    # The address as /proc/net/tcp shows it: 127.0.0.2 is 0200007F.
    s2n_hex=$(echo "$s2n_address" | awk -F. '{ printf "%02X%02X%02X%02X", $4, $3, $2, $1 }')
    for _ in 1 2 3; do
        ser2net_ports=""
        : >"$tmp/$s2n_name.yaml"
        n=0
        for pty in "$@"; do
            n=$((n + 1))
            port=$(/usr/bin/python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$s2n_address")
            ser2net_ports="$ser2net_ports $port"
            # No chardelay: ser2net would hold each answer from the pty a
            # little to gather more, which costs a load of a thousand records
            # seconds. nodelay: the answers come from the pty a byte at a
            # time, at their wire time, and Nagle's algorithm would hold each
            # small segment for the ACK of the one before (a load five times
            # as long).
            cat >>"$tmp/$s2n_name.yaml" <<YAML
connection: &${s2n_name}_$n
  accepter: telnet(rfc2217),tcp(nodelay),$s2n_address,$port
  connector: serialdev,$pty,115200n81,local
  options:
    kickolduser: true
    chardelay: false
YAML
        done
        start_bg "$tmp/$s2n_name.out" "$tmp/$s2n_name.err" timeout 170 ser2net -n -u \
            -c "$tmp/$s2n_name.yaml" -P "$tmp/$s2n_name.pid"
        s2n_pid=$bg_pid
        for _ in $(seq 50); do
            listening=0
            # Listening, seen without connecting (a connection would open the pty).
            for port in $ser2net_ports; do
                grep -q "^ *[0-9]*: $s2n_hex:$(printf %04X "$port") 00000000:0000 0A " \
                    /proc/net/tcp && listening=$((listening + 1))
            done
            [ "$listening" -eq $# ] && return 0
            kill -0 "$s2n_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$s2n_pid" 2>/dev/null
    done
    fail "ser2net ($s2n_name) did not listen on $s2n_address"
}

# firmware_checksum HEX: the checksum the simulated boot loader reports for a
# flash loaded with HEX, in 4 lowercase hex digits: the sum of (byte - 0xFF)
# over the flash, so the gaps, filled with 0xFF, add nothing.
firmware_checksum() {
    objcopy -I srec -O binary --gap-fill 0xff "$1" "$tmp/checksum.bin" || fail "objcopy failed on $1"
    /usr/bin/python3 -c 'import sys
print("%04x" % (sum(b - 0xFF for b in open(sys.argv[1], "rb").read()) % 65536))' "$tmp/checksum.bin"
}
