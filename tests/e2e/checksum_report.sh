#!/bin/sh
# End to end with the real kxloader: the checksum expected after a load
# (equal, different, none reported), the checksum query on its own against
# a kxsim that keeps what it was loaded with, and the run report after a
# complete, a failed, a refused and a signalled run and one whose standard
# output has no reader, read back with Python's JSON parser and checked
# against sha256sum and the file itself; a run with standard output and error
# closed; the hash of a file replaced during its load, refused, or never read;
# the report on standard output in a pipeline (--report=-), with standard
# output closed, full or without a reader, and after a refused command line.
#
#   checksum_report.sh KXSIM KXLOADER SOURCE_DIR
# Exit status 0 passed, 1 failed, 77 skipped (no /usr/bin/python3).
set -u
kxsim=$(realpath "$1")
kxloader=$(realpath "$2")
source_dir=$(realpath "$3")
e2e_name=checksum_report
. "$(dirname "$0")/e2e_lib.sh"
[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is not installed"
cd "$tmp" || fail "no temporary directory"

"$source_dir/scripts/make-firmware" --size 4096 fw.hex >/dev/null || fail "make-firmware failed"
sum=$(firmware_checksum fw.hex)
other=$(printf '%04x' $(((0x$sum + 1) % 65536)))
upper=$(echo "$sum" | tr a-f A-F)

sim=mode=app,port=B,baud=115200,version=T123,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20
# The runs that wait on nothing but the receiver run on the simulated
# clock; those that a signal or a file replaced meets, on the real clock.
simulated=clock=simulated,$sim
status=0
load() {  # load NAME ARGS...: NAME.out, NAME.err, its exit status in $status
    name=$1
    shift
    timeout 60 "$kxloader" --batch --com1=sim --report=report.jsonl "$@" >"$name.out" 2>"$name.err"
    status=$?
}
expect() {  # expect NAME STATUS LAST_LINE [LINE]
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, not $2"
    [ "$(tail -n 1 "$1.out")" = "$3" ] || fail "$1: the last line is not \"$3\""
    [ $# -lt 4 ] || grep -qxF -- "$4" "$1.out" || fail "$1: no line \"$4\""
}

# The three checksum outcomes. The load is closed with LOAD_COMPLETE in each.
load equal --sim=$simulated --expect-checksum="$upper" -c1 -r115200 fw.hex
expect equal 0 "Done!"
load different --sim=$simulated --expect-checksum="$other" --trace=different.trace -c1 -r115200 fw.hex
verdict="Checksum mismatch: receiver $sum, expected $other"
expect different 3 "$verdict" "$verdict"
grep -q 'TX .*\$PQNDHV,LOAD_COMPLETE' different.trace || fail "different: no LOAD_COMPLETE sent"
grep -qxF "Load Complete... Sending Cleanup Sequence." different.out ||
    fail "different: the load was not closed"
load none --sim=$simulated,reject_chksum=query --expect-checksum="$sum" -c1 -r115200 fw.hex
expect none 3 "No checksum reported, expected $sum" "No checksum reported, expected $sum"

# A failed load, a file that cannot be opened, and a signal mid-load.
load failed --sim=$simulated,reject=3 -c1 -r115200 fw.hex
# The last line says what the terminated load left in the receiver.
expect failed 1 "The receiver's flash holds an incomplete program; a new load is needed." \
    "Load Terminated... Program aborted!"
load refused --sim=$simulated -c1 -r115200 missing.hex
[ "$status" -eq 1 ] || fail "refused: exit status $status"
# A port that cannot be opened: the system's reason, apart from the message.
timeout 60 "$kxloader" --batch --com1=no-such-tty --report=report.jsonl -c1 -r115200 fw.hex \
    >unopened.out 2>unopened.err
[ $? -eq 1 ] || fail "unopened: the run did not fail"
start_bg signalled.out signalled.err "$kxloader" --batch --com1=sim --report=report.jsonl \
    --sim=$sim,erase_ms=30000 -c1 -r115200 fw.hex
wait_text signalled.out "Receiver is erasing" "signalled: the erase did not start"
kill -TERM "$bg_pid"
wait_end "$bg_pid" 20
[ "$end_status" -eq 143 ] || fail "signalled: exit status $end_status, not 143"
# A reader of standard output that is gone at once: the load still runs to
# its end, and its line is written.
{
    timeout 60 "$kxloader" --batch --com1=sim --report=report.jsonl --sim=$simulated -c1 -r115200 fw.hex
    echo $? >no-reader.status
} | true
[ "$(cat no-reader.status)" -eq 0 ] || fail "no reader: exit status $(cat no-reader.status), not 0"
# Joined records: fewer of them, the same lines and bytes.
load joined --sim=$simulated --record-bytes=100 -c1 -r115200 fw.hex
expect joined 0 "Done!"
# Standard output and error closed: the lines meant for them must not go into
# the report, which would otherwise take the free number.
timeout 60 "$kxloader" --batch --com1=sim --report=closed.jsonl --sim=$simulated -c1 -r115200 fw.hex \
    </dev/null >&- 2>&-
[ $? -eq 0 ] || fail "closed descriptors: the load failed"
[ "$(wc -l <closed.jsonl)" -eq 1 ] && grep -q '^{"time":.*"outcome":"complete"' closed.jsonl ||
    fail "closed descriptors: the report holds: $(head -c 300 closed.jsonl)"

# The report: one line per run, in the order they ended.
sha=$(sha256sum fw.hex | cut -d ' ' -f 1)
/usr/bin/python3 - "$sum" "$other" "$sha" fw.hex report.jsonl <<'EOF' || fail "the report is wrong"
import datetime, json, sys

checksum, other, sha, hex_name, report = sys.argv[1:]
data = [l for l in open(hex_name) if l.startswith(("S1", "S2"))]
records, size = len(data), sum(int(l[2:4], 16) - (3 if l[1] == "1" else 4) for l in data)
keys = ["time", "outcome", "exit_status", "message", "detail", "warnings", "port", "device",
        "baud", "receiver_port", "firmware_version", "file", "file_sha256", "record_bytes",
        "records", "lines", "bytes", "checksum", "expected_checksum", "seconds"]
common = dict(detail=None, warnings=[], port=1, device="sim", baud=115200, receiver_port="B",
              firmware_version="T123", file="fw.hex", file_sha256=sha, record_bytes=None)
want = [
    dict(common, outcome="complete", exit_status=0, message="Done!", records=records,
         lines=records, bytes=size, checksum=checksum, expected_checksum=checksum),
    dict(common, outcome="failed", exit_status=3,
         message="Checksum mismatch: receiver %s, expected %s" % (checksum, other),
         records=records, lines=records, bytes=size, checksum=checksum, expected_checksum=other),
    dict(common, outcome="failed", exit_status=3,
         message="No checksum reported, expected " + checksum, records=records,
         lines=records, bytes=size, checksum=None, expected_checksum=checksum),
    dict(common, outcome="failed", exit_status=1, message="Load Terminated... Program aborted!",
         records=2, lines=2, bytes=64, checksum=None, expected_checksum=None),
    # Refused before the port was opened: nothing learnt from the receiver.
    dict(common, outcome="refused", exit_status=1, message="Can't open missing.hex",
         receiver_port=None, firmware_version=None, file="missing.hex", file_sha256=None,
         records=0, lines=0, bytes=0, checksum=None, expected_checksum=None),
    dict(outcome="refused", exit_status=1, message="Error initializing COM: Port",
         detail="No such file or directory", port=1, device="no-such-tty", receiver_port=None,
         records=0, lines=0, checksum=None),
    dict(common, outcome="aborted", exit_status=143, message="Ended by SIGTERM", records=0,
         lines=0, bytes=0, checksum=None, expected_checksum=None),
    dict(common, outcome="complete", exit_status=0, message="Done!", records=records,
         lines=records, bytes=size, checksum=checksum, expected_checksum=None),
    # 100 data bytes a record, the last one the rest: lines cut between two.
    dict(common, outcome="complete", exit_status=0, message="Done!", record_bytes=100,
         records=(size + 99) // 100, lines=records, bytes=size, checksum=checksum,
         expected_checksum=None),
]
lines = open(report, encoding="utf-8").read().split("\n")
assert lines[-1] == "", "the report does not end with a line end"
runs = [json.loads(l) for l in lines[:-1]]
assert len(runs) == len(want), "%d lines, not %d" % (len(runs), len(want))
now = datetime.datetime.now(datetime.timezone.utc)
for n, (got, expected) in enumerate(zip(runs, want), 1):
    assert list(got) == keys, "run %d: keys %s" % (n, list(got))
    for key, value in expected.items():
        assert got[key] == value, "run %d: %s is %r, not %r" % (n, key, got[key], value)
    started = datetime.datetime.strptime(got["time"], "%Y-%m-%dT%H:%M:%SZ")
    started = started.replace(tzinfo=datetime.timezone.utc)
    assert 0 <= (now - started).total_seconds() < 600, "run %d: time %s" % (n, got["time"])
    assert 0 < got["seconds"] < 60, "run %d: seconds %r" % (n, got["seconds"])
EOF

# The report's file_sha256 is of the bytes the loader read, checked and
# loaded: a file replaced during the load keeps the hash of what was loaded,
# a file refused by the check the hash of what was checked, and a file never
# read (not a regular file: reading it again for the report could block) none.
"$source_dir/scripts/make-firmware" --size 2048 --seed 5 later.hex >/dev/null ||
    fail "make-firmware failed"
cp fw.hex replaced.hex
start_bg replaced.out replaced.err "$kxloader" --batch --com1=sim --report=hash.jsonl \
    --sim=$sim,erase_ms=1000 -c1 -r115200 replaced.hex
wait_text replaced.out "Receiver is erasing" "replaced: the erase did not start"
cp later.hex next.hex && mv next.hex replaced.hex
wait_end "$bg_pid" 60
[ "$end_status" -eq 0 ] || fail "replaced: exit status $end_status"
printf 'S1070100010203F0\n' >badline.hex
timeout 60 "$kxloader" --batch --com1=sim --report=hash.jsonl --sim=$simulated -c1 -r115200 \
    badline.hex >badline.out 2>&1
[ $? -eq 1 ] || fail "badline: not refused"
ln -s /dev/zero zero.hex
mkfifo fifo.hex
for name in zero fifo; do
    # Reading it again for the report would read for ever, or block.
    timeout 60 "$kxloader" --batch --com1=sim --report=hash.jsonl --sim=$simulated -c1 -r115200 \
        $name.hex >$name.out 2>&1
    [ $? -eq 1 ] || fail "$name: not refused, or the run did not end"
done
/usr/bin/python3 - "$sha" "$(sha256sum badline.hex | cut -d ' ' -f 1)" hash.jsonl <<'EOF' ||
import json, sys
loaded, bad, report = sys.argv[1:]
runs = [json.loads(l) for l in open(report)]
got = [(r["file"], r["outcome"], r["file_sha256"]) for r in runs]
want = [("replaced.hex", "complete", loaded), ("badline.hex", "refused", bad),
        ("zero.hex", "refused", None), ("fifo.hex", "refused", None)]
assert got == want, got
EOF
    fail "the file hashes in the report are wrong"

# A report that cannot be kept stops the run before it starts.
"$kxloader" --batch --sim --report=nodir/r.jsonl -c1 fw.hex >opt.out 2>&1
[ $? -eq 1 ] && grep -qF -- "--report: nodir/r.jsonl: No such file or directory" opt.out ||
    fail "a report in a missing directory: $(cat opt.out)"
ln -s report.jsonl link.jsonl
"$kxloader" --batch --sim --report=link.jsonl -c1 fw.hex >opt.out 2>&1
[ $? -eq 1 ] && grep -qF "link.jsonl: a symbolic link" opt.out ||
    fail "a report through a symbolic link: $(cat opt.out)"
# "-": the line on standard output, for the next tool of a pipeline, and
# the batch lines on standard error; without --batch as well (standard
# output is no terminal). A failed run's line comes too, with the last line
# about the flash on standard error.
piped() {  # piped NAME ARGS...: NAME.json (what the pipe got), NAME.err, NAME.status
    name=$1
    shift
    { timeout 60 "$kxloader" --com1=sim --report=- "$@" 2>"$name.err"; echo $? >"$name.status"; } |
        cat >"$name.json"
}
piped piped-ok --batch --sim=$sim -c1 -r115200 fw.hex
piped piped-screenless --sim=$sim -c1 -r115200 fw.hex
piped piped-failed --sim=$sim,reject=3 -c1 -r115200 fw.hex
/usr/bin/python3 - "$sum" <<'EOF' || fail "the report on standard output is wrong"
import json, sys
checksum, = sys.argv[1:]
def only_line(name):
    text = open(name + ".json", encoding="utf-8").read()
    assert text.endswith("\n") and text.count("\n") == 1, (name, text[:300])
    return json.loads(text)
for name in "piped-ok", "piped-screenless":
    r = only_line(name)
    assert (r["outcome"], r["exit_status"], r["checksum"]) == ("complete", 0, checksum), (name, r)
r = only_line("piped-failed")
assert (r["outcome"], r["exit_status"]) == ("failed", 1), r
EOF
for name in piped-ok piped-screenless; do
    [ "$(cat $name.status)" -eq 0 ] && [ "$(tail -n 1 $name.err)" = "Done!" ] &&
        grep -qxF "LOADING MEMORY: 100.0%" $name.err || fail "$name: $(tail -n 3 $name.err)"
done
[ "$(cat piped-failed.status)" -eq 1 ] &&
    [ "$(tail -n 1 piped-failed.err)" = \
        "The receiver's flash holds an incomplete program; a new load is needed." ] ||
    fail "piped-failed: $(tail -n 3 piped-failed.err)"
# A link to standard output is a link like any other: refused, "-" named,
# nothing sent to the receiver.
piped piped-link --batch --sim=$sim --report=/dev/stdout -c1 -r115200 fw.hex
[ "$(cat piped-link.status)" -eq 1 ] && [ ! -s piped-link.json ] &&
    grep -qxF -- "kxloader: --report: /dev/stdout: a link to standard output (name it -)" \
        piped-link.err || fail "--report=/dev/stdout: $(cat piped-link.err)"
# Standard output closed: the line would have nowhere to go, so the run
# stops before it starts, as with a report file that cannot be opened.
timeout 60 "$kxloader" --batch --com1=sim --sim=$sim --report=- -c1 -r115200 fw.hex \
    >&- 2>closed-out.err
[ $? -eq 1 ] && [ "$(cat closed-out.err)" = "kxloader: --report: standard output: closed" ] ||
    fail "--report=- with standard output closed: $(cat closed-out.err)"
# A reader gone before the end, a full device: the load runs to its end, the
# line that could not be written is told, and the run fails for it.
{ timeout 60 "$kxloader" --batch --com1=sim --sim=$sim --report=- -c1 -r115200 fw.hex \
    2>piped-gone.err; echo $? >piped-gone.status; } | true
timeout 60 "$kxloader" --batch --com1=sim --sim=$sim --report=- -c1 -r115200 fw.hex \
    >/dev/full 2>piped-full.err
echo $? >piped-full.status
for case in "gone:Broken pipe" "full:No space left on device"; do
    name=piped-${case%%:*}
    [ "$(cat $name.status)" -eq 1 ] && grep -qxF "Done!" $name.err &&
        [ "$(tail -n 1 $name.err)" = "kxloader: --report: standard output: ${case#*:}" ] ||
        fail "$name: status $(cat $name.status): $(tail -n 3 $name.err)"
done
# A command line refused: no run, so no line, and nothing but the line ever
# goes to standard output (the usage text goes with the error).
"$kxloader" --report=- --batch --sim --no-such-option -c1 fw.hex >refused.json 2>refused.err
[ $? -eq 255 ] && [ ! -s refused.json ] && grep -qF "USAGE: kxloader" refused.err ||
    fail "a refused command line wrote to standard output: $(head -c 300 refused.json)"
for bad in xyz 12345 ""; do
    "$kxloader" --batch --sim --expect-checksum="$bad" -c1 fw.hex >opt.out 2>&1
    [ $? -eq 255 ] && grep -qF -- "--expect-checksum" opt.out ||
        fail "--expect-checksum=$bad: $(cat opt.out)"
done

# The query on its own, against a receiver that keeps its flash between runs:
# load it, then ask; nothing that changes the receiver goes out. Each query
# waits out the loader's 9.9 s for a reply after the calculation's ACK: the
# two outcomes are asked side by side, each of a kxsim of its own, loaded
# alike.
for name in equal different; do
    start_bg kxsim-$name.out kxsim-$name.err timeout 120 "$kxsim" --image=img-$name \
        --log=kxsim-$name.log "--settings=baud=115200,mode=boot,erase_ms=100,chksum_ms=100"
    eval "sim_$name=$bg_pid"
    first_line kxsim-$name.out "$bg_pid"
    eval "pty_$name=$line"
done
timeout 60 "$kxloader" --batch --com1="$pty_equal" -c1 -r115200 fw.hex >pty-load.out 2>&1 &
first_load=$!
timeout 60 "$kxloader" --batch --com1="$pty_different" -c1 -r115200 fw.hex >pty-load-2.out 2>&1 ||
    fail "the load into kxsim failed: $(tail -n 3 pty-load-2.out)"
wait "$first_load" || fail "the load into kxsim failed: $(tail -n 3 pty-load.out)"
query() {  # query NAME PTY ARGS...: in the background, its pid in $query_pid
    name=$1
    pty=$2
    shift 2
    timeout 90 "$kxloader" --batch --com1="$pty" --query-checksum --report="$name.jsonl" \
        --trace="$name.trace" "$@" -c1 -r115200 >"$name.out" 2>"$name.err" &
    query_pid=$!
}
query query-equal "$pty_equal" --expect-checksum="$sum"
equal_pid=$query_pid
query query-different "$pty_different" --expect-checksum="$other"
wait "$query_pid"
status=$?
expect query-different 3 "$verdict" "Application Checksum: $sum"
wait "$equal_pid"
status=$?
expect query-equal 0 "Application Checksum: $sum"
for name in query-equal query-different; do
    grep -q 'TX .*\$PQNDS,CHKSUM' "$name.trace" && grep -q 'TX .*\$PQNDQ,CHKSUM' "$name.trace" ||
        fail "$name: the checksum exchange is not in the trace"
    grep -E 'TX .*\$PQND(S,REC|S,FSH|S,SPD|HV,|LD)' "$name.trace" &&
        fail "$name: sent something that changes the receiver"
done
cat query-equal.jsonl query-different.jsonl >query.jsonl
/usr/bin/python3 - "$sum" "$other" query.jsonl <<'EOF' || fail "the query's report is wrong"
import json, sys
checksum, other, report = sys.argv[1:]
runs = [json.loads(l) for l in open(report)]
assert [r["exit_status"] for r in runs] == [0, 3], runs
assert [r["outcome"] for r in runs] == ["complete", "failed"], runs
assert all(r["checksum"] == checksum and r["file"] is None and r["records"] == 0 for r in runs)
assert runs[1]["expected_checksum"] == other
EOF
for name in equal different; do
    eval "pid=\$sim_$name"
    kill -TERM "$pid"
    wait_end "$pid" 60
    check_image fw.hex img-$name
done

# The query against a boot loader that cannot compute the checksum ends as a
# load does there: no checksum, the verdict, status 3, "failed"; at once.
timeout 60 "$kxloader" --batch --com1=sim --report=refusal.jsonl \
    --sim=mode=boot,baud=115200,chksum_ms=100,reject_chksum=query --query-checksum \
    --expect-checksum="$sum" -c1 -r115200 >refusal.out 2>refusal.err
status=$?
expect refusal 3 "No checksum reported, expected $sum" "Application Checksum: NO CHKSUM"
/usr/bin/python3 - "$sum" refusal.jsonl <<'EOF' || fail "the refused query's report is wrong"
import json, sys
checksum, report = sys.argv[1:]
[run] = [json.loads(l) for l in open(report)]
assert run["outcome"] == "failed" and run["exit_status"] == 3, run
assert run["message"] == "No checksum reported, expected " + checksum, run
assert run["checksum"] is None and run["expected_checksum"] == checksum, run
assert run["seconds"] < 20, run
EOF
echo "PASS ($e2e_name): the three checksum outcomes, the query on its own, the report of seven" \
    "runs, a query the boot loader cannot answer"
