#!/usr/bin/env bash
# End to end: the real kxloader without a screen, against its simulated
# receiver, on the real clock. Usage: batch_test.sh KXLOADER SOURCE_DIR
set -u
kx=$1
src=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
"$src/scripts/make-firmware" --size 2048 fw.hex >/dev/null || exit 1

# Quick receiver timings keep a load to a second or two. --sim also puts a
# simulated receiver on every port not mapped otherwise, so no run here can
# reach a device of this machine. The runs that wait on nothing but the
# receiver and the loader's own time-outs run on the simulated clock; those
# that a signal or a device meets, and one complete load, on the real clock.
fast=baud=115200,mode=boot,erase_ms=100,chksum_ms=100
sim=clock=simulated,$fast
failures=0
status=0

run() {  # run EXPECTED_STATUS ARGS...: stdout in out.txt, stderr in err.txt
    local expected=$1
    shift
    timeout 60 "$kx" "$@" >out.txt 2>err.txt
    status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL: kxloader $* exited $status, not $expected"
        sed 's/^/  out: /' out.txt
        sed 's/^/  err: /' err.txt
        failures=$((failures + 1))
    fi
}
# start_until TEXT ARGS...: kxloader ARGS in the background, its pid in $pid,
# back once a line of its standard output (out.txt) begins with TEXT (60 s at
# most: a bound on a hang).
start_until() {
    local text=$1
    shift
    "$kx" "$@" >out.txt 2>err.txt &
    pid=$!
    for _ in $(seq 6000); do
        grep -q "^$text" out.txt && return
        sleep 0.01
    done
}
has() {  # has FILE TEXT
    if ! grep -qF -- "$2" "$1"; then
        echo "FAIL: $1 lacks \"$2\""
        sed 's/^/  | /' "$1"
        failures=$((failures + 1))
    fi
}

# A complete load: lines as shown, progress by tenths, the closing message.
run 0 --batch --com1=sim --sim=$fast --trace=trace.txt -c1 -r115200 fw.hex
for line in "Please wait for searching baudrate of the receiver..." "PC: Send Cmd:  START_LOAD" \
    "LOADING MEMORY: 100.0%" "Application Checksum" "Type any key to exit." "Done!"; do
    has out.txt "$line"
done
[ "$(grep -c '^LOADING MEMORY: ' out.txt)" -eq 10 ] || { echo "FAIL: not 10 progress lines"; failures=$((failures + 1)); }
[ "$(tail -n 1 out.txt)" = "Done!" ] || { echo "FAIL: the closing message is not last"; failures=$((failures + 1)); }
has hvld.rec "1 115200"
has trace.txt "COM1 -- settings 115200 8N1"
has trace.txt "COM1 TX [115200 8N1 DTR=1 RTS=1] 24 "
has trace.txt "COM1 RX ["
if LC_ALL=C grep -q $'[\x01-\x08\x0B-\x1F]' out.txt; then
    echo "FAIL: control characters in the output"
    failures=$((failures + 1))
fi

# The same load on the simulated clock: the same lines, and the same trace
# but for its times.
mv out.txt real-out.txt
run 0 --batch --com1=sim --sim=$sim --trace=sim-trace.txt -c1 -r115200 fw.hex
cmp -s out.txt real-out.txt || { echo "FAIL: other lines on the simulated clock"; diff real-out.txt out.txt; failures=$((failures + 1)); }
diff <(cut -c14- trace.txt) <(cut -c14- sim-trace.txt) >/dev/null ||
    { echo "FAIL: another trace on the simulated clock"; failures=$((failures + 1)); }
# It is refused with a screen (the screen and the keys need the real
# clock), with a port that is not a simulated receiver, and for a clock it
# does not know.
if command -v script >/dev/null; then
    script -qec "$kx --sim=clock=simulated -c1 -r115200 fw.hex" /dev/null >out.txt 2>&1
    status=$?
    [ "$status" -eq 255 ] || { echo "FAIL: simulated clock with a screen: status $status"; failures=$((failures + 1)); }
    has out.txt "kxloader: --sim=clock=simulated runs without a screen (the screen and the keys need the real clock): add --batch"
fi
run 255 --batch --sim=$sim --com2=/nonexistent/tty -c1 -r115200 fw.hex
has err.txt "kxloader: --sim=clock=simulated: COM2 is /nonexistent/tty, not a simulated receiver, and a device needs the real clock (--com2=sim puts one there)"
run 255 --batch --sim=clock=quick -c1 fw.hex
has err.txt 'kxloader: --sim: clock is real or simulated, not "quick"'

# A file without a termination record (as one cut at a line end is) loads
# to its end, with a warning line and the warning in the report.
grep -v '^S9' fw.hex >cut.hex
run 0 --batch --com1=sim --sim=$sim --report=cut.jsonl -c1 -r115200 cut.hex
warning="no termination record (S7, S8 or S9) at its end: the file may be cut short"
has out.txt "Warning: $warning"
has out.txt "Done!"
has cut.jsonl "\"warnings\":[\"$warning\"]"
run 0 --batch --com1=sim --sim=$sim --report=whole.jsonl -c1 -r115200 fw.hex
if grep -q "Warning: no termination" out.txt; then echo "FAIL: a warning for a whole file"; failures=$((failures + 1)); fi
has whole.jsonl '"warnings":[]'
# Joined records: fewer of them, the progress still in the file's lines, and
# the report says both.
run 0 --batch --com1=sim --sim=$sim --record-bytes=252 --report=joined.jsonl -c1 -r115200 fw.hex
has out.txt "LOADING MEMORY: 100.0%"
has out.txt "Done!"
has joined.jsonl '"record_bytes":252,"records":9,"lines":64,"bytes":2048,'
# Its value: even, 2 to 252, a number; else the usage and its status.
for bad in 1 3 0 254 1000 -2 abc 12x ""; do
    run 255 --batch --com1=sim --sim=$sim --record-bytes="$bad" -c1 -r115200 fw.hex
    has err.txt "option --record-bytes"
    has err.txt "USAGE: kxloader"
done
run 255 --batch --com1=sim --sim=$sim -c1 -r115200 fw.hex --record-bytes
has err.txt "option --record-bytes needs a value"

# Standard output not a terminal: batch without being asked. The option
# beats the environment variable.
KXLOADER_COM1=/nonexistent/tty run 0 --com1=sim --sim=$sim -c1 -r115200 fw.hex
has out.txt "Done!"

# No menu without a screen: port and rate from "kxld.rec", the load at once.
printf '1 115200 \377' >kxld.rec
run 0 --batch --sim=$sim fw.hex
has out.txt "LOADING MEMORY: 100.0%"
has out.txt "Done!"

# A rejected record: the load ends with its message and status 1.
run 1 --batch --sim=$sim,reject=2 -c1 -r115200 fw.hex
has out.txt "Record Rejected... terminating load!"
has out.txt "Load Terminated... Program aborted!"

# A signal while the records go out (the first tenth is out at 0.9 s, the
# rest would take 8 s more): status 128 + n, and the last line says that the
# receiver's flash holds part of a program.
"$src/scripts/make-firmware" --size 32768 big.hex >/dev/null || exit 1
start_until "LOADING MEMORY: " --batch --sim=$fast -c1 -r115200 big.hex
kill -TERM "$pid"
wait "$pid"
status=$?
if [ "$status" -ne 143 ]; then
    echo "FAIL: kxloader ended by SIGTERM exited $status, not 143"
    failures=$((failures + 1))
fi
[ "$(tail -n 1 out.txt)" = "The receiver's flash holds an incomplete program; a new load is needed." ] ||
    { echo "FAIL: the last line after SIGTERM: $(tail -n 1 out.txt)"; failures=$((failures + 1)); }
# Lines only: nothing of the loader screen's cells.
if grep -q "SETTING UP INTERFACE\|PC COM port:" out.txt; then
    echo "FAIL: the loader screen written after SIGTERM"
    failures=$((failures + 1))
fi
# ... nor of the checksum menu's box, under which the query waits.
"$kx" --batch --sim=$fast,silent=CHKSUM --query-checksum -c1 -r115200 >out.txt 2>err.txt &
pid=$!
sleep 3
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 143 ] || { echo "FAIL: the query ended by SIGTERM exited $status"; failures=$((failures + 1)); }
if grep -q "CHECKSUM MENU\|═\|║" out.txt; then
    echo "FAIL: the checksum menu's box written after SIGTERM"
    sed 's/^/  | /' out.txt
    failures=$((failures + 1))
fi

# More signals while the program ends (SIGTERM without pause until it has
# gone): they must not kill it before its last line and its report line.
start_until "LOADING MEMORY: " --batch --sim=$fast --report=signals.jsonl -c1 -r115200 big.hex
(while kill -TERM "$pid" 2>/dev/null; do :; done) &
wait "$pid"
status=$?
[ "$status" -eq 143 ] || { echo "FAIL: kxloader under repeated SIGTERM exited $status"; failures=$((failures + 1)); }
[ "$(tail -n 1 out.txt)" = "The receiver's flash holds an incomplete program; a new load is needed." ] ||
    { echo "FAIL: the last line under repeated SIGTERM: $(tail -n 1 out.txt)"; failures=$((failures + 1)); }
has signals.jsonl '"message":"Ended by SIGTERM"'

# On the simulated clock, where the program never blocks, a signal still
# ends it in order (its report line written): it looks at the host between
# its steps. Stopped at its first line, it takes the signal when continued.
"$src/scripts/make-firmware" --size 1048576 huge.hex >/dev/null || exit 1
start_until "Please wait" --batch --sim=$sim --report=simulated.jsonl -c1 -r115200 huge.hex
kill -STOP "$pid"
kill -TERM "$pid"
kill -CONT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 143 ] || { echo "FAIL: on the simulated clock SIGTERM gave $status, not 143"; failures=$((failures + 1)); }
has simulated.jsonl '"message":"Ended by SIGTERM"'

# A device that cannot be opened: its path and reason, then the program's end.
run 1 --batch --sim=$fast --com1=/nonexistent/tty -c1 -r115200 fw.hex
has err.txt "COM1: /nonexistent/tty: No such file or directory"
has err.txt "kxloader: is the adapter plugged in? kxloader --list-ports shows the serial ports there are"
has out.txt "Error initializing COM: Port"
# A file that cannot be loaded is told before the port is opened: the
# device is never tried, nothing is searched for.
: >empty.hex
for file in missing.hex empty.hex; do
    run 1 --batch --com1=/nonexistent/tty -c1 -r115200 $file
    if grep -q "Error initializing COM\|/nonexistent/tty" out.txt err.txt; then
        echo "FAIL: the port was opened for $file"
        failures=$((failures + 1))
    fi
done
run 1 --batch --com1=/nonexistent/tty -c1 -r115200 missing.hex
has out.txt "Can't open missing.hex"
run 1 --batch --com1=/nonexistent/tty -c1 -r115200 empty.hex
has out.txt "empty.hex: no data records"
# A port the program does not have, and a line on which nothing answers (the
# receiver at another rate, the adapter silent): the loader's words, then
# what to try.
run 1 --batch --sim=$sim -c7 -r115200 fw.hex
has out.txt "Error initializing COM: Port"
has err.txt "kxloader: COM7: no such port: the ports are COM1 to COM4 (-c1 to -c4), and --comN=PATH puts any device on one"
run 1 --batch --sim=$sim,baud=9600,ir_answer=none -c1 -r115200 fw.hex
has out.txt "Have not initialized COM: Port"
has err.txt "kxloader: COM1 (the simulated receiver): nothing answered at any rate; check the cable, the adapter's power and that the receiver is on this port"

# Write failures are told on standard error; the load's status stays.
# A trace onto a full device: once, with the file and the reason.
run 0 --batch --sim=$sim --trace=/dev/full -c1 -r115200 fw.hex
has out.txt "Done!"
has err.txt "kxloader: cannot write the trace /dev/full: No space left on device"
[ "$(grep -c 'cannot write the trace' err.txt)" -eq 1 ] || { echo "FAIL: trace failure not told once"; failures=$((failures + 1)); }
# A trace onto a FIFO nobody reads: refused at once (its open would wait for
# a reader for ever); one that is read gets the trace.
mkfifo trace.fifo
timeout 20 "$kx" --batch --sim=$sim --trace=trace.fifo -c1 -r115200 fw.hex >out.txt 2>err.txt
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: --trace onto an unread FIFO exited $status, not 1"; failures=$((failures + 1)); }
has err.txt "kxloader: --trace: trace.fifo: a FIFO nobody reads"
# The reader holds the FIFO open (read and write: no wait) before the run.
exec 3<>trace.fifo
cat <&3 >fifo-trace.txt &
reader=$!
exec 3<&-
run 0 --batch --sim=$sim --trace=trace.fifo -c1 -r115200 fw.hex
for _ in $(seq 100); do grep -qF "COM1 TX [" fifo-trace.txt && break; sleep 0.1; done
kill "$reader"
has fifo-trace.txt "COM1 TX ["
# Record files in a directory nobody may write (root may write anywhere but
# in sysfs, which refuses new files to everyone).
mkdir ro && chmod 555 ro
ro=ro
if touch ro/probe 2>/dev/null; then rm -f ro/probe; ro=/sys; fi
run 0 --batch --sim=$sim --state-dir=$ro fw.hex
has out.txt "Done!"
has err.txt "kxloader: cannot write $ro/kxld.rec: Permission denied"
has err.txt "kxloader: cannot write $ro/hvld.rec: Permission denied"
# A full disk (a file size limit makes every write fail, and must not kill
# the program): the old record stays whole instead of being emptied, the
# trace's failure is told, the load's status stays.
mkdir full && printf '2 57600 \377' >full/hvld.rec
( ulimit -f 0; exec "$kx" --batch --sim=$sim --state-dir=full --trace=full/trace.txt -c1 -r115200 fw.hex 2>&1 ) | cat >err.txt
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || { echo "FAIL: under a file size limit: status $status"; failures=$((failures + 1)); }
has err.txt "kxloader: cannot write full/hvld.rec: File too large"
has err.txt "kxloader: cannot write the trace full/trace.txt: File too large"
rm -f full/trace.txt
[ "$(cat full/hvld.rec)" = "$(printf '2 57600 \377')" ] || { echo "FAIL: hvld.rec changed by a failed write"; failures=$((failures + 1)); }
[ "$(ls full)" = "hvld.rec" ] || { echo "FAIL: new files left behind: $(ls full)"; failures=$((failures + 1)); }
# A link in a record file's place is replaced, never written through.
echo precious >victim
ln -sf victim hvld.rec
ln -sf dangling-target kxld.rec  # read (no -c, -r), then made anew
run 0 --batch --sim=$sim fw.hex
[ "$(cat victim)" = precious ] || { echo "FAIL: the record went through the link"; failures=$((failures + 1)); }
for f in hvld.rec kxld.rec; do
    [ -f $f ] && [ ! -L $f ] || { echo "FAIL: $f is not a file of its own"; failures=$((failures + 1)); }
done
has hvld.rec "1 9600"
[ ! -e dangling-target ] || { echo "FAIL: a dangling link's target was created"; failures=$((failures + 1)); }
rm -f kxld.rec

# A FIFO no one writes in kxld.rec's place: never opened (an open would
# block), told, left as it is; the run goes on with the defaults.
mkdir fifo-state && mkfifo fifo-state/kxld.rec
run 0 --batch --sim=$sim --state-dir=fifo-state fw.hex
has out.txt "Done!"
has err.txt "kxloader: fifo-state/kxld.rec: a FIFO, not a record file; left alone, the defaults used"
has fifo-state/hvld.rec "1 9600"
[ -p fifo-state/kxld.rec ] || { echo "FAIL: the FIFO was replaced"; failures=$((failures + 1)); }

# No descriptor left for the signal handling's pipe: told, status 1, no
# abort. (A sanitized build needs descriptors of its own: not held to it.)
if ! grep -qa __asan_init "$kx"; then
    # Only the standard descriptors open (a test runner may leave others),
    # and room for one more: the libraries load, the pipe's two cannot.
    (
        for fd in /proc/$BASHPID/fd/*; do
            n=${fd##*/}
            [ "$n" -gt 2 ] && eval "exec $n>&-"
        done
        ulimit -n 4 && exec timeout 60 "$kx" --batch --sim=$sim -c1 -r115200 fw.hex
    ) >out.txt 2>err.txt
    status=$?
    if [ "$status" -ne 1 ]; then
        echo "FAIL: with 4 descriptors kxloader exited $status, not 1"
        failures=$((failures + 1))
    fi
    has err.txt "kxloader: cannot create the signal pipe: Too many open files"
fi

# A name holding controls is shown escaped: a newline cannot split the line
# nor the report's message, an ESC cannot reach the terminal. The report
# keeps the name as given (JSON escapes it).
nl_name=$(printf 'fw\nx\033[2J.hex')
run 1 --batch --sim=$sim --report=names.jsonl --state-dir="$nl_name" -c1 -r115200 "$nl_name"
has err.txt 'kxloader: --state-dir: fw\nx\x1B[2J.hex: No such file or directory'
run 1 --batch --sim=$sim --report=names.jsonl -c1 -r115200 "$nl_name"
has out.txt 'Can'"'"'t open fw\nx\x1B[2J.hex'
if LC_ALL=C grep -q $'\x1b' out.txt err.txt; then
    echo "FAIL: an ESC of a name reached the output"
    failures=$((failures + 1))
fi
/usr/bin/python3 - names.jsonl <<'EOF_PY' || { echo "FAIL: the report of a name with controls"; cat names.jsonl; failures=$((failures + 1)); }
import json, sys
(run,) = [json.loads(l) for l in open(sys.argv[1])]
assert run["message"] == "Can't open fw\\nx\\x1B[2J.hex", run["message"]
assert run["file"] == "fw\nx\x1b[2J.hex", run["file"]
EOF_PY
# The same for DEL and a C1 control (CSI as UTF-8): escaped on the lines, and
# in the report on standard output (the lines go to standard error then),
# where a terminal would act on them.
c1_name=$(printf 'fw\177\302\2332J.hex')
run 1 --batch --sim=$fast --report=- -c1 -r115200 "$c1_name"
has err.txt 'Can'"'"'t open fw\x7F\xC2\x9B2J.hex'
if LC_ALL=C grep -q "$(printf '\177\|\302\233')" out.txt err.txt; then
    echo "FAIL: a DEL or C1 control of a name reached the output"
    failures=$((failures + 1))
fi
tail -n 1 out.txt | /usr/bin/python3 -c 'import json, sys; assert json.loads(sys.stdin.readline())["file"] == sys.argv[1]' "$c1_name" ||
    { echo "FAIL: the report of a name with a C1 control"; tail -n 1 out.txt; failures=$((failures + 1)); }
# A name longer than the configuration block holds: the usage text, 255.
run 255 --batch --sim=$sim -c1 -r115200 "$(printf '%0133d' 0).hex"
has out.txt "Argument too long: $(printf '%0133d' 0).hex"
has out.txt "USAGE: kxloader"

# The loader's own usage text, and ours.
run 255 --batch -h
has out.txt "USAGE: kxloader [-h] -cn [-rn] data_file"
has out.txt "       -c :  'n' is the communications port used (1-4)"
run 0 --help
has out.txt "--com1=PATH"
has out.txt "USAGE: kxloader [-h] -cn [-rn] data_file"
run 255 --bogus -c1
has err.txt "unknown option --bogus"
has err.txt "USAGE: kxloader"
[ ! -s out.txt ] || { echo "FAIL: a refused command line wrote to standard output"; failures=$((failures + 1)); }
run 255 --sim=nokey=1
has err.txt "--sim:"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all batch runs as expected"
