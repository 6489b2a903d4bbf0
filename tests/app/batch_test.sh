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
# reach a device of this machine.
fast=baud=115200,mode=boot,erase_ms=100,chksum_ms=100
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

# Standard output not a terminal: batch without being asked. The option
# beats the environment variable.
KXLOADER_COM1=/nonexistent/tty run 0 --com1=sim --sim=$fast -c1 -r115200 fw.hex
has out.txt "Done!"

# No menu without a screen: port and rate from "kxld.rec", the load at once.
printf '1 115200 \377' >kxld.rec
run 0 --batch --sim=$fast fw.hex
has out.txt "LOADING MEMORY: 100.0%"
has out.txt "Done!"

# A rejected record: the load ends with its message and status 1.
run 1 --batch --sim=$fast,reject=2 -c1 -r115200 fw.hex
has out.txt "Record Rejected... terminating load!"
has out.txt "Load Terminated... Program aborted!"

# A device that cannot be opened: its path and reason, then the program's end.
run 1 --batch --sim=$fast --com1=/nonexistent/tty -c1 -r115200 fw.hex
has err.txt "COM1: /nonexistent/tty: No such file or directory"
has out.txt "Error initializing COM: Port"

# The loader's own usage text, and ours.
run 255 --batch -h
has out.txt "USAGE: kxloader [-h] -cn [-rn] data_file"
has out.txt "       -c :  'n' is the communications port used (1-4)"
run 0 --help
has out.txt "--com1=PATH"
has out.txt "USAGE: kxloader [-h] -cn [-rn] data_file"
run 255 --bogus -c1
has err.txt "unknown option --bogus"
has out.txt "USAGE: kxloader"
run 255 --sim=nokey=1
has err.txt "--sim:"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all batch runs as expected"
