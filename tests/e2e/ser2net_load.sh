#!/bin/sh
# End to end through a serial server nobody here wrote: ser2net, bound to
# 127.0.0.1, serves kxsim's pseudo-terminal as RFC 2217; kxloader in batch
# mode loads examples/hvcode.hex through it (--com1=rfc2217://...), and
# kxsim's flash image is compared with what objcopy makes of the file.
# ser2net cannot drive DTR or RTS on a pty: kxsim runs in its pty mode, and
# kxloader goes on without those lines.
#
#   ser2net_load.sh KXSIM KXLOADER SOURCE_DIR
# Exit status 0 passed, 1 failed, 77 skipped (no ser2net or no python3 to
# find a free port).
set -u
kxsim=$1
kxloader=$2
hex=$3/examples/hvcode.hex
e2e_name=ser2net
. "$(dirname "$0")/e2e_lib.sh"

command -v ser2net >/dev/null || skip "ser2net is not installed"
[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is not installed"

fast="baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
start_sim_pty "$fast"

# A free port: taken by the kernel, let go, then given to ser2net. Another
# program could take it in between, so a ser2net that cannot listen is
# tried again on a new one.
s2n_pid=""
for _ in 1 2 3; do
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # No chardelay: ser2net would hold each answer from the pty a little
    # to gather more, which costs a load of a thousand records seconds.
    cat >"$tmp/ser2net.yaml" <<YAML
connection: &kxsim
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$pty,115200n81,local
  options:
    kickolduser: true
    chardelay: false
YAML
    start_bg "$tmp/ser2net.out" "$tmp/ser2net.err" timeout 120 ser2net -n -u \
        -c "$tmp/ser2net.yaml" -P "$tmp/ser2net.pid"
    s2n_pid=$bg_pid
    for _ in $(seq 50); do
        # Listening, seen without connecting (a connection would open the pty).
        grep -q "^ *[0-9]*: 0100007F:$(printf %04X "$port") 00000000:0000 0A " /proc/net/tcp &&
            break 2
        kill -0 "$s2n_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$s2n_pid" 2>/dev/null
    s2n_pid=""
done
[ -n "$s2n_pid" ] || fail "ser2net did not listen on 127.0.0.1"

timeout 120 "$kxloader" --batch "--com1=rfc2217://127.0.0.1:$port" -c1 -r115200 "$hex" \
    >"$tmp/loader.out" 2>"$tmp/loader.err"
status=$?
[ "$status" -eq 0 ] || fail "kxloader exit status $status"
grep -qxF "Done!" "$tmp/loader.out" || fail "kxloader did not print \"Done!\""

# ser2net closes the pty when the loader has gone; kxsim then writes its image.
wait_end "$sim_pid" 10
[ "$end_status" -eq 0 ] || fail "kxsim exit status $end_status"
check_image "$hex" "$tmp/img"
echo "PASS ($e2e_name): hvcode.hex loaded through ser2net, image verified"
