#!/bin/sh
# End to end: the real kxloader in batch mode loads examples/hvcode.hex into
# kxsim on the pseudo-terminal kxsim prints, and kxsim's flash image is
# compared with what objcopy makes of the same file.
#
#   kxsim_load.sh KXSIM KXLOADER SOURCE_DIR CASE
#   CASE: ok      a clean load: exit 0, the image equals the file
#         nak     record 3 NAKed once: resent, exit 0, the image equals the file
#         reject  record 5 rejected: exit 1, "Load Terminated... Program aborted!",
#                 the image holds the records before it
#         joined  --record-bytes=252, record 3 NAKed once: the joined record
#                 resent, exit 0, the image equals the file
# Exit status 0 passed, 1 failed.
set -u

kxsim=$1
kxloader=$2
source_dir=$3
case_name=$4
hex=$source_dir/examples/hvcode.hex
joined=""

fast="baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
case $case_name in
    ok) faults="" want_status=0 want_text="Done!" ;;
    nak) faults=",nak=3" want_status=0 want_text="Done!" ;;
    reject) faults=",reject=5" want_status=1 want_text="Load Terminated... Program aborted!" ;;
    joined) faults=",nak=3" want_status=0 want_text="Done!" joined=--record-bytes=252 ;;
    *) echo "unknown case '$case_name'"; exit 1 ;;
esac

command -v objcopy >/dev/null || { echo "FAIL: objcopy is needed to read $hex"; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kxsim_e2e.XXXXXX") || exit 1
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL ($case_name): $*"
    for f in loader.out sim.err; do
        [ -f "$tmp/$f" ] && { echo "--- $f"; tail -n 20 "$tmp/$f"; }
    done
    [ -f "$tmp/sim.log" ] && { echo "--- sim.log (end)"; tail -n 20 "$tmp/sim.log"; }
    exit 1
}

cd "$tmp" || exit 1
# kxsim ends by itself (--once) when the loader closes the pty; the time-out
# only bounds a hang.
timeout 120 "$kxsim" --once --image="$tmp/img" --log="$tmp/sim.log" "--settings=$fast$faults" \
    >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!

# The first line kxsim prints is the path of the pty.
pty=""
for _ in $(seq 600); do
    pty=$(head -n 1 "$tmp/sim.out" 2>/dev/null)
    [ -n "$pty" ] && break
    kill -0 "$sim_pid" 2>/dev/null || fail "kxsim ended before it printed its pty"
    sleep 0.1
done
[ -n "$pty" ] || fail "kxsim printed no pty within 60 s"
[ -c "$pty" ] || fail "kxsim's pty '$pty' is not a character device"

timeout 120 "$kxloader" --batch "--com1=$pty" $joined -c1 -r115200 "$hex" >"$tmp/loader.out" 2>&1
status=$?
[ "$status" -eq "$want_status" ] || fail "kxloader exit status $status, expected $want_status"
grep -qF -- "$want_text" "$tmp/loader.out" || fail "kxloader did not print \"$want_text\""

# kxsim writes its image and ends once the loader has closed the pty.
for _ in $(seq 600); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$sim_pid" 2>/dev/null && fail "kxsim still runs 60 s after the loader closed the pty"
wait "$sim_pid"
sim_status=$?
sim_pid=""
[ "$sim_status" -eq 0 ] || fail "kxsim exit status $sim_status"

# Both images start at the lowest address; gaps are erased (0xFF) in both.
objcopy -I srec -O binary --gap-fill 0xff "$hex" "$tmp/expected.bin" || fail "objcopy failed"
objcopy -I srec -O binary --gap-fill 0xff "$tmp/img.s19" "$tmp/img_srec.bin" ||
    fail "objcopy cannot read kxsim's S-records"
cmp -s "$tmp/img.bin" "$tmp/img_srec.bin" || fail "kxsim's .bin and .s19 differ"
expected_size=$(stat -c %s "$tmp/expected.bin")
got_size=$(stat -c %s "$tmp/img.bin")
if [ "$want_status" -eq 0 ]; then
    # At most a pad byte past the end of the file.
    [ "$got_size" -ge "$expected_size" ] && [ "$got_size" -le $((expected_size + 1)) ] ||
        fail "image of $got_size bytes, expected $expected_size"
    cmp -n "$expected_size" "$tmp/expected.bin" "$tmp/img.bin" || fail "the image differs"
else
    [ "$got_size" -gt 0 ] && [ "$got_size" -lt "$expected_size" ] ||
        fail "image of $got_size bytes after a terminated load of $expected_size"
    cmp -n "$got_size" "$tmp/expected.bin" "$tmp/img.bin" || fail "the partial image differs"
fi
if [ -n "$joined" ]; then
    grep -qxF "Re-send Upload Data..." "$tmp/loader.out" || fail "the NAKed record was not resent"
fi
echo "PASS ($case_name): kxloader status $status, $got_size bytes in kxsim's flash"
