#!/usr/bin/env bash
# kxloader.exe under Wine, without a receiver: --list-ports from Windows'
# registry, the exit statuses of the command line, a device that cannot be
# opened at the default name of a COM port, record files written beside a
# planted file of the name a new record file takes first, and a report line
# torn by a full disk cut back.
#   cli.sh KXLOADER_EXE SOURCE_DIR TEMPLATE
set -u
exe=$(realpath "$1")
src=$(realpath "$2")
template=$3
e2e_name="windows cli"
. "$src/tests/e2e/e2e_lib.sh"
. "$src/tests/windows/wine_lib.sh"
[ -f "$exe" ] || fail "no $exe (scripts/build-windows builds it)"

prefix=$tmp/prefix
new_prefix "$template" "$prefix" || fail "no prefix"
trap 'end_wine "$prefix"; e2e_cleanup' EXIT
# Two ptys nobody reads: COM5 and COM7 (Wine gives COM6 to a device of its own).
start_bg "$tmp/ptys.out" "$tmp/ptys.err" timeout 120 /usr/bin/python3 -c '
import os, pty, time
ends = [pty.openpty() for _ in range(2)]
print(" ".join(os.ttyname(s) for _, s in ends), flush=True)
time.sleep(120)
'
first_line "$tmp/ptys.out" "$bg_pid"
read -r pty5 pty7 <<<"$line"
map_port "$prefix" COM5 "$pty5"
map_port "$prefix" COM7 "$pty7"
start_wine "$prefix"
cd "$tmp" || exit 1

# run NAME ARGS...: kxloader.exe ARGS; its status in $status, its standard
# output and error (line ends as Linux has them) in NAME.out and NAME.err.
run() {
    name=$1
    shift
    timeout 60 env WINEPREFIX="$prefix" "$wine" "$exe" "$@" >"$name.raw" 2>"$name.eraw"
    status=$?
    tr -d '\r' <"$name.raw" >"$name.out"
    grep -av '^0x' "$name.eraw" | tr -d '\r' >"$name.err"
}
# expect_status NAME STATUS TEXT: the run ended with STATUS and printed TEXT.
expect_status() {
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
    grep -qF -- "$3" "$1.out" "$1.err" || fail "$1: no \"$3\""
}

run ports --list-ports
expect_status ports 0 '\\.\COM5'
grep -qF '\\.\COM7' ports.out || fail "--list-ports does not show COM7"
numbers=$(sed -n 's/^\\\\\.\\COM\([0-9]*\) .*/\1/p' ports.out | tr '\n' ' ')
[ "$numbers" = "$(echo "$numbers" | tr ' ' '\n' | sed '/^$/d' | sort -n | tr '\n' ' ')" ] ||
    fail "--list-ports is not in the order of the numbers: $numbers"
echo "--list-ports: $numbers"

run version --version
expect_status version 0 "kxloader "
run unknown --no-such-option
expect_status unknown 255 "unknown option --no-such-option"
run usage -h
expect_status usage 255 "data_file"
run badsum --expect-checksum=xyz
expect_status badsum 255 "--expect-checksum takes 1 to 4 hex digits"
run badrecord --record-bytes=251
expect_status badrecord 255 "option --record-bytes takes an even number of data bytes from 2 to 252"
run nodir --batch "--state-dir=$(win_path "$tmp/missing")" -c1 -r115200 x.hex
expect_status nodir 1 "--state-dir"
# COM2 at its default name, \\.\COM2: mapped to no device, so it cannot be opened.
run nodevice --batch -c2 -r115200 "$(win_path "$src/examples/hvcode.hex")"
expect_status nodevice 1 'COM2: \\.\COM2: '
grep -qF "Error initializing COM: Port" nodevice.out nodevice.err || fail "no \"Error initializing COM: Port\""
run noreport --batch --sim "--report=$(win_path "$tmp/missing/r.jsonl")" -c1 -r115200 x.hex
expect_status noreport 1 "--report: "

# The record file's new contents go into a new file first, "hvld.rec.new"
# unless something is there: then another name. What is there stays as it was.
# (On the simulated clock: the load waits on nothing but its receiver.)
mkdir state
echo planted >state/hvld.rec.new
"$src/scripts/make-firmware" --size 512 fw.hex >/dev/null || fail "make-firmware failed"
run load --batch --sim=clock=simulated,baud=115200,mode=boot,erase_ms=100,chksum_ms=100 \
    "--state-dir=$(win_path "$tmp/state")" -c1 -r115200 fw.hex
expect_status load 0 "Done!"
[ "$(head -c 8 state/hvld.rec)" = "1 115200" ] || fail "hvld.rec holds '$(od -c state/hvld.rec)'"
[ "$(cat state/hvld.rec.new)" = planted ] || fail "the planted hvld.rec.new was written into"
[ "$(ls state | wc -l)" -eq 2 ] || fail "files left in the state directory: $(ls state)"

# A report line that a full disk takes only part of is cut off again, as on
# POSIX systems: the next run's line does not continue it. A file size limit
# makes the kernel take part of the write, as a full disk does (SIGXFSZ
# ignored, as Wine leaves it); the program's output goes through pipes,
# which the limit does not bind.
printf '{"earlier":1}\n' >full.jsonl
limit=$(($(stat -c %s full.jsonl) + 40))
timeout 60 env WINEPREFIX="$prefix" /usr/bin/python3 -c '
import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[1]),) * 2)
os.execv(sys.argv[2], sys.argv[2:])
' "$limit" "$wine" "$exe" --batch --sim=baud=115200,mode=boot,erase_ms=100,chksum_ms=100 \
    "--report=$(win_path "$tmp/full.jsonl")" -c1 -r115200 fw.hex 2>&1 | tr -d '\r' >full.out
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || fail "a report line on a full disk: exit status $status, expected 1"
grep -qF "bytes written (is the disk full?); the line was not kept" full.out ||
    fail "the torn report line was not told: $(tail -n 3 full.out)"
[ "$(cat full.jsonl)" = '{"earlier":1}' ] || fail "the torn line stays: $(head -c 200 full.jsonl)"

check_ports "$prefix" "COM5=$pty5" "COM7=$pty7" || fail "a COM port of Wine's own"
echo "PASS ($e2e_name): --list-ports, exit statuses 0, 1 and 255, record files beside a planted one, a torn report line cut back"
