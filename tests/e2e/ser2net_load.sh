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

start_ser2net ser2net 127.0.0.1 "$pty"
port=${ser2net_ports# }

timeout 120 "$kxloader" --batch "--com1=rfc2217://127.0.0.1:$port" -c1 -r115200 "$hex" \
    >"$tmp/loader.out" 2>"$tmp/loader.err"
status=$?
[ "$status" -eq 0 ] || fail "kxloader exit status $status"
grep -qxF "Done!" "$tmp/loader.out" || fail "kxloader did not print \"Done!\""

# ser2net closes the pty when the loader has gone; kxsim then writes its image.
wait_end "$sim_pid" 60
[ "$end_status" -eq 0 ] || fail "kxsim exit status $end_status"
check_image "$hex" "$tmp/img"
echo "PASS ($e2e_name): hvcode.hex loaded through ser2net, image verified"
