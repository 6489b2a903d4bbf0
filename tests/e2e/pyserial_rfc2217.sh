#!/bin/sh
# End to end with an RFC 2217 client nobody here wrote: pyserial's
# (serial_for_url("rfc2217://...")) against kxsim --rfc2217=127.0.0.1:0. It
# sets rates and lines, exchanges a PRT query, and plays the IR adapter's
# line-signal pattern, which only a network port carries (not a pty).
#
#   pyserial_rfc2217.sh KXSIM
# Exit status 0 passed, 1 failed, 77 skipped (no /usr/bin/python3 with pyserial).
set -u
kxsim=$1
e2e_name=pyserial
. "$(dirname "$0")/e2e_lib.sh"

[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is not installed"
/usr/bin/python3 -c "import serial.rfc2217" 2>/dev/null || skip "python3-serial is not installed"

start_bg "$tmp/sim.out" "$tmp/sim.err" timeout 60 "$kxsim" --once --rfc2217=127.0.0.1:0 \
    --image="$tmp/img" --log="$tmp/sim.log" "--settings=port=B,baud=9600"
sim_pid=$bg_pid
first_line "$tmp/sim.out" "$sim_pid"
url=$line
case $url in
    rfc2217://127.0.0.1:[1-9]*) ;;
    *) fail "kxsim printed '$url', not its rfc2217:// address" ;;
esac

timeout 30 /usr/bin/python3 - "$url" >"$tmp/client.out" 2>&1 <<'PY'
import sys, time
import serial

def crc16(text):
    # The receiver's CRC: CCITT table, the byte entering at the low end.
    table = []
    for i in range(256):
        c = i << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) if c & 0x8000 else c << 1
        table.append(c & 0xFFFF)
    crc = 0
    for b in text.encode():
        crc = table[crc >> 8] ^ ((crc << 8) & 0xFFFF) ^ b
    return crc

def sentence(body):
    return ("%s*%04X\r\n" % (body, crc16(body))).encode()

assert sentence("$PQNDQ,PRT") == b"$PQNDQ,PRT*F3DF\r\n"

def reply(port, seconds):
    port.timeout = seconds
    return port.read_until(b"\n")

port = serial.serial_for_url(sys.argv[1], baudrate=9600, timeout=2)
try:
    port.write(sentence("$PQNDQ,PRT"))
    got = reply(port, 2)
    body = got[:got.index(b"*")].decode() if b"*" in got else ""
    assert body == "$PQNDR,PRT,B,5", got
    assert got == sentence(body), got
    print("PRT at 9600:", got.strip().decode())

    # The receiver hears nothing right at another rate.
    port.baudrate = 19200
    port.write(sentence("$PQNDQ,PRT"))
    got = reply(port, 0.5)
    assert b"PRT," not in got, got
    port.baudrate = 9600
    print("PRT at 19200: no answer")

    # The adapter's pattern on DTR, RTS and break, then F0 at 9600: F4.
    port.dtr, port.rts, port.break_condition = True, True, False
    port.rts = False
    port.break_condition = True
    port.rts = True
    port.break_condition = False
    port.dtr = False
    port.reset_input_buffer()
    port.write(b"\xF0")
    port.timeout = 2
    got = port.read(1)
    assert got == b"\xF4", got
    print("adapter handshake: F4")
finally:
    port.close()
PY
status=$?
[ "$status" -eq 0 ] || fail "the pyserial client failed (status $status): $(tail -n 3 "$tmp/client.out")"

wait_end "$sim_pid" 60
[ "$end_status" -eq 0 ] || fail "kxsim exit status $end_status"
for text in "pc: 19200 8N1" "adapter: handshake after the line pattern, answered F4"; do
    grep -qF -- "$text" "$tmp/sim.log" || fail "kxsim's log lacks \"$text\""
done
sed 's/^/  /' "$tmp/client.out"
echo "PASS ($e2e_name): rates, lines and a PRT query through pyserial's RFC 2217 client"
