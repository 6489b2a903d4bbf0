#!/bin/sh
# End to end: the real kxloader with the data files a user may hand it.
# Refused, with the reason and the receiver untouched (nothing on the wire:
# the port is not even opened): a directory, a FIFO (whose open would
# block), a device (/dev/null, a pty slave), an empty file, a NUL byte, a pad
# byte over data, a wrong S5 count, S3 records, text after a Ctrl-Z or a
# Ctrl-Z inside a line, lines ended by CR alone. Loaded:
# the longest line with CR LF, S5/S6 counts with S7/S8 ends, a DOS file
# ended by a Ctrl-Z. And files that objcopy and srec_cat write, loaded
# into kxsim, its flash image compared with what objcopy reads.
#
#   data_files.sh KXSIM KXLOADER SOURCE_DIR
# Exit status 0 passed, 1 failed.
set -u
kxsim=$1
kxloader=$2
source_dir=$3
e2e_name=data_files
. "$(dirname "$0")/e2e_lib.sh"
command -v srec_cat >/dev/null || fail "srec_cat is needed (scripts/install-deps installs srecord)"
cd "$tmp" || exit 1

# The in-process receiver's runs wait on nothing else: the simulated clock.
sim="--sim=clock=simulated,baud=115200,mode=boot,erase_ms=100,chksum_ms=100"

# srec TYPE ADDRESS_HEX DATA_HEX: one S-record line with its count and checksum.
srec() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
t, addr, data = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else ""
width = {"0": 2, "1": 2, "5": 2, "9": 2, "2": 3, "6": 3, "8": 3, "3": 4, "7": 4}[t]
body = int(addr, 16).to_bytes(width, "big") + bytes.fromhex(data)
count = len(body) + 1
print("S%s%02X%s%02X" % (t, count, body.hex().upper(), ~(count + sum(body)) & 0xFF))
PY
}
bytes_hex() {  # bytes_hex N: N data bytes in hexadecimal
    /usr/bin/python3 -c "import sys; print(bytes((i * 7 + 1) & 0xFF for i in range($1)).hex())"
}

# refused NAME REASON: kxloader on NAME ends with status 1 and REASON, having
# sent nothing at all. Bounded by a time-out: a FIFO or a device must not
# hold it.
refused() {
    timeout 60 "$kxloader" --batch "$sim" --trace=trace.txt -c1 -r115200 "$1" >out.txt 2>err.txt
    status=$?
    [ "$status" -eq 1 ] || fail "$1: exit status $status, expected 1 ($(cat out.txt))"
    grep -qxF -- "$2" out.txt || fail "$1: no line \"$2\" in: $(cat out.txt)"
    grep -qxF "The file cannot be loaded; the receiver has not been changed." out.txt ||
        fail "$1: the receiver's state is not told"
    # The simulated port's UART at rest (rate 0, lines low) is all there is.
    grep -q 'COM1 TX\|DTR=1\|RTS=1\|settings [1-9]' trace.txt &&
        fail "$1: the port was opened: $(grep COM1 trace.txt)"
}

# loaded NAME: kxloader loads NAME completely.
loaded() {
    timeout 60 "$kxloader" --batch "$sim" -c1 -r115200 "$1" >out.txt 2>err.txt
    status=$?
    [ "$status" -eq 0 ] || fail "$1: exit status $status ($(tail -n 3 out.txt))"
    [ "$(tail -n 1 out.txt)" = "Done!" ] || fail "$1: the last line is not \"Done!\""
}

mkdir dir.hex
refused dir.hex "dir.hex: not a regular file (a directory)"
mkfifo fifo.hex
refused fifo.hex "fifo.hex: not a regular file (a FIFO)"
refused /dev/null "/dev/null: not a regular file (a character device)"
# A pty slave that kxsim holds open.
start_bg "$tmp/pty.out" "$tmp/pty.err" timeout 60 "$kxsim"
first_line "$tmp/pty.out" "$bg_pid"
refused "$line" "$line: not a regular file (a character device)"
: >empty.hex
refused empty.hex "empty.hex: no data records"

data=$(srec 1 0100 "$(bytes_hex 4)")
end=$(srec 9 0000)
printf '%s\n%s\n' "$data" "$end" | sed '1s/^S1/S1\x00/' >nul.hex
refused nul.hex "nul.hex line 1: NUL byte in the line"
printf '%s\n%s\n%s\n' "$(srec 1 0100 "$(bytes_hex 3)")" "$(srec 1 0103 "$(bytes_hex 2)")" "$end" \
    >pad.hex
refused pad.hex "pad.hex line 1: its pad byte 00 falls on address 0x0103, which line 2 defines"
printf '%s\n%s\n%s\n' "$data" "$(srec 5 0002)" "$end" >count.hex
refused count.hex "count.hex line 2: record count 2, but 1 data records come before it"
printf '%s\n%s\n' "$(srec 3 00010000 "$(bytes_hex 4)")" "$(srec 7 00000000)" >s3.hex
refused s3.hex "s3.hex line 1: S3 record: its 32-bit address cannot be loaded, as load records carry 24 bits (write the file with S1 or S2 records)"

printf '%s\r\n%s\r\n\032%s\r\n' "$data" "$end" "$(srec 1 0200 "$(bytes_hex 4)")" >after.hex
refused after.hex "after.hex line 3: a Ctrl-Z (0x1A) ends the file in this line, and the text after it would not be loaded"
# Inside a line: named as the Ctrl-Z, not as the line it cuts short.
printf '%s\r\n%s\r\n' "$data" "$end" | sed '1s/^\(S1.....\)/\1\x1a/' >inside.hex
refused inside.hex "inside.hex line 1: a Ctrl-Z (0x1A) ends the file in this line, and the text after it would not be loaded"
# Lines ended by CR alone are one line, and are said to be.
printf '%s\r%s\r%s\r' "$(srec 1 0100 "$(bytes_hex 252)")" "$data" "$end" >cr.hex
refused cr.hex "cr.hex line 1: line too long for an S-record (its lines end in CR alone, so it reads as one line)"

# As DOS editors write a text file: CR LF, and a Ctrl-Z at the end.
printf '%s\r\n%s\r\n\032' "$data" "$end" >dos.hex
loaded dos.hex

# The longest S-record line, count FF and 514 characters, with CR LF.
printf '%s\r\n%s\r\n' "$(srec 1 1000 "$(bytes_hex 252)")" "$end" >long.hex
[ "$(head -n 1 long.hex | wc -c)" -eq 516 ] || fail "long.hex: not a 514-character line"
loaded long.hex
printf '%s\n%s\n%s\n%s\n%s\n%s\n' "$(srec 0 0000 4B58)" "$(srec 2 010000 "$(bytes_hex 16)")" \
    "$(srec 5 0001)" "$(srec 6 000001)" "$(srec 8 010000)" "$(srec 7 00010000)" >counts.hex
loaded counts.hex

# Files written by objcopy and srec_cat, loaded into kxsim.
head -c 3001 /dev/urandom >fw.bin
objcopy -I binary -O srec --change-addresses 0x10000 fw.bin objcopy.hex || fail "objcopy failed"
grep -q '^S8' objcopy.hex || fail "objcopy wrote no S8 record"
srec_cat fw.bin -binary -offset 0x20000 -o srec_cat.hex -motorola || fail "srec_cat failed"
grep -q '^S5' srec_cat.hex || fail "srec_cat wrote no S5 record"
for hex in objcopy.hex srec_cat.hex; do
    start_bg "$tmp/sim.out" "$tmp/sim.err" timeout 60 "$kxsim" --once --image="$tmp/img" \
        --log="$tmp/sim.log" "--settings=baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
    sim_pid=$bg_pid
    first_line "$tmp/sim.out" "$sim_pid"
    timeout 60 "$kxloader" --batch "--com1=$line" -c1 -r115200 "$hex" >loader.out 2>&1
    status=$?
    [ "$status" -eq 0 ] || fail "$hex: kxloader exit status $status"
    wait_end "$sim_pid" 60
    check_image "$hex" "$tmp/img"
done
echo "PASS ($e2e_name): every file refused with its reason or loaded, tool files verified"
