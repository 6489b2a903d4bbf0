#!/bin/sh
# End to end: the device goes away in the middle of a load (kxsim, the far
# end of the pty, ends). The real kxloader ends by itself with status 1, the
# reason on standard error, and as its last line what the load left in the
# receiver; its report says so too.
#
#   device_lost.sh KXSIM KXLOADER SOURCE_DIR
# Exit status 0 passed, 1 failed.
set -u
kxsim=$1
kxloader=$2
source_dir=$3
e2e_name=device_lost
. "$(dirname "$0")/e2e_lib.sh"
cd "$tmp" || exit 1
"$source_dir/scripts/make-firmware" --size 16384 fw.hex >/dev/null || fail "make-firmware failed"

start_sim_pty "baud=9600,mode=boot,erase_ms=100,chksum_ms=100"
start_bg loader.out loader.err timeout 60 "$kxloader" --batch "--com1=$pty" --report=r.jsonl \
    -c1 -r9600 fw.hex
loader_pid=$bg_pid
wait_text loader.out "LOADING MEMORY" "the load did not start"
kill -TERM "$sim_pid"
wait_end "$loader_pid" 20
[ "$end_status" -eq 1 ] || fail "exit status $end_status, not 1"
grep -qF "hung up" loader.err || fail "the reason is not told: $(cat loader.err)"
flash="The receiver's flash holds an incomplete program; a new load is needed."
[ "$(tail -n 1 loader.out)" = "$flash" ] ||
    fail "the last line is not what the load left in the receiver: $(tail -n 1 loader.out)"
grep -q '"outcome":"failed","exit_status":1' r.jsonl || fail "the report: $(cat r.jsonl)"
echo "PASS ($e2e_name): a device lost mid-load ends the run, telling what the flash holds"
