#!/usr/bin/env bash
# kxloader.exe under Wine in batch mode loads examples/hvcode.hex into kxsim
# on a pty mapped as COM5, and kxsim's flash image is compared with what
# objcopy makes of the file.
#   batch_load.sh KXLOADER_EXE KXSIM SOURCE_DIR TEMPLATE CASE
#   CASE: ok        the receiver at the loading rate; the record file, a
#                   report and a trace at Windows paths; no /dev/ttyS* opened
#         rate      the receiver at 9600: the baud search and the IR
#                   adapter's rate change to the loading rate; COM5 is a
#                   port of FTDI's driver with its latency timer at 16 ms:
#                   one line of advice. The search takes half a minute of
#                   time-outs: the load after it is joined (--record-bytes)
#         nak       record 3 NAKed once: resent, exit 0
#         reject    record 5 rejected: exit 1, the image holds the records before it
#         checksum  --expect-checksum of another checksum: exit 3
#         joined    --record-bytes=252, record 3 NAKed once: the joined record
#                   resent, exit 0
#         network   kxsim as an RFC 2217 server on 127.0.0.1, through Winsock:
#                   the adapter's line signals and rate change as requests;
#                   the load joined
set -u
exe=$(realpath "$1")
kxsim=$2
src=$(realpath "$3")
template=$4
case_name=$5
e2e_name="windows $case_name"
. "$src/tests/e2e/e2e_lib.sh"
. "$src/tests/windows/wine_lib.sh"
hex=$src/examples/hvcode.hex

fast="erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
extra=()
want_status=0
want_text="Done!"
case $case_name in
    ok) settings="baud=115200,$fast" ;;
    rate) settings="baud=9600,$fast" extra=(--record-bytes=252) ;;
    nak) settings="baud=115200,$fast,nak=3" ;;
    reject) settings="baud=115200,$fast,reject=5" want_status=1
        want_text="Load Terminated... Program aborted!" ;;
    checksum) settings="baud=115200,$fast" want_status=3 want_text="Checksum mismatch"
        extra=(--expect-checksum=0001) ;;
    network) settings="port=B,baud=57600,boot_baud=115200,$fast" extra=(--record-bytes=252) ;;
    joined) settings="baud=115200,$fast,nak=3" extra=(--record-bytes=252) ;;
    *) fail "unknown case '$case_name'" ;;
esac
[ -f "$exe" ] || fail "no $exe (scripts/build-windows builds it)"

prefix=$tmp/prefix
new_prefix "$template" "$prefix" || fail "no prefix"
trap 'end_wine "$prefix"; [ -n "${KEEP:-}" ] || e2e_cleanup' EXIT
port='\\.\COM5'
if [ "$case_name" = network ]; then
    start_bg "$tmp/sim.out" "$tmp/sim.err" timeout 170 "$kxsim" --once --rfc2217=127.0.0.1:0 \
        --image="$tmp/img" --log="$tmp/sim.log" "--settings=$settings"
    sim_pid=$bg_pid
    first_line "$tmp/sim.out" "$sim_pid"
    port=$line
    pty=$no_device/COM5
else
    start_sim_pty "$settings"
fi
map_port "$prefix" COM5 "$pty"
[ "$case_name" = rate ] && ftdi_port "$prefix" COM5 16
[ "$case_name" = ok ] || start_wine "$prefix"  # ok: the server is started under strace
mkdir -p "$tmp/state dir"
: >"$tmp/state dir/hvld.rec"  # replaced, not written into

run=(timeout 170 env WINEPREFIX="$prefix" "$wine")
if [ "$case_name" = ok ]; then
    # Every file the Wine processes open, the Wine server's included.
    command -v strace >/dev/null || fail "strace is needed to show that no /dev/ttyS* is opened"
    run=(timeout 170 strace -f -qq -e trace=open,openat,openat2 -o "$tmp/opened.log" env
         WINEPREFIX="$prefix" "$wine")
    extra=("--report=$(win_path "$tmp/state dir/report.jsonl")"
           "--trace=$(win_path "$tmp/state dir/trace.txt")")
fi
"${run[@]}" "$exe" --batch "--com1=$port" "--state-dir=$(win_path "$tmp/state dir")" \
    "${extra[@]}" -c1 -r115200 "$(win_path "$hex")" >"$tmp/loader.out" 2>"$tmp/loader.err"
status=$?
tr -d '\r' <"$tmp/loader.out" >"$tmp/loader.log"
[ "$status" -eq "$want_status" ] || fail "kxloader.exe exit status $status, expected $want_status"
grep -qF -- "$want_text" "$tmp/loader.log" || fail "kxloader.exe did not print \"$want_text\""
check_ports "$prefix" "COM5=$pty" || fail "a COM port of Wine's own"
wait_end "$sim_pid" 60
[ "$end_status" -eq 0 ] || fail "kxsim exit status $end_status"

if [ "$want_status" -eq 0 ] || [ "$want_status" -eq 3 ]; then
    check_image "$hex" "$tmp/img"
else
    objcopy -I srec -O binary --gap-fill 0xff "$hex" "$tmp/expected.bin" || fail "objcopy failed"
    got=$(stat -c %s "$tmp/img.bin")
    [ "$got" -gt 0 ] && [ "$got" -lt "$(stat -c %s "$tmp/expected.bin")" ] ||
        fail "image of $got bytes after a terminated load"
    cmp -n "$got" "$tmp/expected.bin" "$tmp/img.bin" || fail "the partial image differs"
fi
# The record file of every normal end (as the Linux program writes it), put
# in place of the old one.
[ "$(head -c 8 "$tmp/state dir/hvld.rec")" = "1 115200" ] ||
    fail "hvld.rec holds '$(od -c "$tmp/state dir/hvld.rec")'"
ls "$tmp/state dir" | grep -q '\.new' && fail "a new file was left beside the record file"

if [ "$case_name" = rate ]; then
    advice='kxloader: COM1: \\.\COM5: the adapter'"'"'s latency timer is 16 ms, and every reply waits for it: set it to 1 ms in Device Manager (the port'"'"'s Properties, Port Settings, Advanced, Latency Timer)'
    tr -d '\r' <"$tmp/loader.err" | grep -qxF -- "$advice" ||
        fail "no advice on the latency timer: $(cat "$tmp/loader.err")"
fi
if [ "$case_name" = network ]; then
    [ -s "$tmp/loader.err" ] && grep -av '^0x' "$tmp/loader.err" | grep -q . &&
        fail "kxloader.exe's notices: $(grep -av '^0x' "$tmp/loader.err")"
    grep -qF "adapter: rate 115200" "$tmp/sim.log" || fail "the adapter never went to 115200"
fi
if [ "$case_name" = ok ]; then
    # Wine opens a COM port by its link in the prefix: the one port opened is
    # COM5, the test's pty (check_ports), and no serial device by its name.
    if grep -aE '"/dev/tty(S|USB|ACM)[0-9]' "$tmp/opened.log" | grep -v ENOENT; then
        fail "a Wine process opened a serial device of this machine"
    fi
    opened=$(grep -aoE 'dosdevices/com[0-9]+"' "$tmp/opened.log" | sort -u | tr '\n' ' ')
    [ "$opened" = 'dosdevices/com5" ' ] || fail "Wine opened the COM ports $opened, not COM5 alone"
    line=$(tail -n 1 "$tmp/state dir/report.jsonl")
    sha=$(sha256sum "$hex" | cut -d' ' -f1)
    for want in '"outcome":"complete"' '"exit_status":0' '"device":"\\\\.\\COM5"' \
        "\"file_sha256\":\"$sha\"" '"baud":115200'; do
        case $line in *"$want"*) ;; *) fail "the report lacks $want: $line" ;; esac
    done
    grep -q "COM1" "$tmp/state dir/trace.txt" || fail "the trace names no port"
    grep -q "START_LOAD" "$tmp/state dir/trace.txt" || fail "the trace holds no START_LOAD"
fi
echo "PASS ($e2e_name): status $status, $(stat -c %s "$tmp/img.bin") bytes in kxsim's flash"
