#!/bin/sh
# End to end: kxloader in batch mode loads a firmware file into kxsim served
# as a network serial port (kxsim --rfc2217=127.0.0.1:0). The boot loader
# comes up at another rate than the application, so the load needs the IR
# adapter's rate change: its line-signal pattern (DTR, RTS, break) has to
# cross the network in its place among the bytes.
#
#   rfc2217_load.sh KXSIM KXLOADER SOURCE_DIR
# Exit status 0 passed, 1 failed.
set -u
kxsim=$1
kxloader=$2
source_dir=$3
e2e_name=rfc2217_load
. "$(dirname "$0")/e2e_lib.sh"

"$source_dir/scripts/make-firmware" --size 2048 "$tmp/fw.hex" >/dev/null || fail "make-firmware failed"

# The application at 57600, the boot loader at 115200: found after one
# silent query, switched to by the adapter, then sent back to 57600 by SPD.
settings="port=B,baud=57600,boot_baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
start_bg "$tmp/sim.out" "$tmp/sim.err" timeout 60 "$kxsim" --once --rfc2217=127.0.0.1:0 \
    --image="$tmp/img" --log="$tmp/sim.log" "--settings=$settings"
sim_pid=$bg_pid
first_line "$tmp/sim.out" "$sim_pid"
url=$line

timeout 60 "$kxloader" --batch "--com1=$url" -c1 -r57600 "$tmp/fw.hex" \
    >"$tmp/loader.out" 2>"$tmp/loader.err"
status=$?
[ "$status" -eq 0 ] || fail "kxloader exit status $status"
grep -qxF "Done!" "$tmp/loader.out" || fail "kxloader did not print \"Done!\""
[ -s "$tmp/loader.err" ] && fail "kxloader's notices: $(cat "$tmp/loader.err")"

wait_end "$sim_pid" 60
[ "$end_status" -eq 0 ] || fail "kxsim exit status $end_status"
handshakes=$(grep -c "adapter: handshake after the line pattern" "$tmp/sim.log")
[ "$handshakes" -ge 2 ] || fail "$handshakes adapter handshakes, expected 2 or more"
grep -qF "adapter: rate 115200" "$tmp/sim.log" || fail "the adapter never went to 115200"
check_image "$tmp/fw.hex" "$tmp/img"
echo "PASS ($e2e_name): loaded over RFC 2217 with $handshakes adapter handshakes, image verified"
