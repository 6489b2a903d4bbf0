#!/bin/sh
# End to end: kxsim against peers that flood it, then the real kxloader
# loading through it. On a pty, a far end writing at memory speed: what the
# line could not carry is dropped, kxsim stays small, and the next load
# completes.
#   kxsim_hostile.sh KXSIM KXLOADER SOURCE_DIR
set -u
e2e_name=kxsim_hostile
. "$(dirname "$0")/e2e_lib.sh"
kxsim=$1
kxloader=$2
source_dir=$3
cd "$tmp" || exit 1
"$source_dir/scripts/make-firmware" --size 2048 fw.hex >/dev/null || fail "make-firmware failed"
settings="--settings=baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"

# peak_kib PID: the process's peak resident size so far.
peak_kib() {
    awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
}

# --- a pty flooded ------------------------------------------------------------
start_bg pty.out pty.err "$kxsim" --log=pty.log "$settings"
sim_pid=$bg_pid
first_line pty.out "$sim_pid"
pty=$line
before=$(peak_kib "$sim_pid")
# Writes as fast as the pty takes it for 2 s (8 MB at most), then closes.
/usr/bin/python3 - "$pty" <<'PY' >flood.out || fail "the flooder failed"
import os, sys, termios, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
tty.setraw(fd)
attrs = termios.tcgetattr(fd)
attrs[4] = attrs[5] = termios.B115200
termios.tcsetattr(fd, termios.TCSANOW, attrs)
chunk, written, end = b"x" * 4096, 0, time.monotonic() + 2
while time.monotonic() < end and written < 8 << 20:
    try:
        written += os.write(fd, chunk)
    except BlockingIOError:
        time.sleep(0.0005)
os.close(fd)
print(written)
PY
written=$(cat flood.out)
[ "$written" -gt $((1 << 20)) ] || fail "the flooder wrote only $written bytes"
timeout 60 "$kxloader" --batch "--com1=$pty" -c1 -r115200 fw.hex >load.out 2>&1 ||
    fail "the load after the flood failed: $(tail -n 3 load.out)"
grep -qF "kxsim: pty: the far end writes faster than the line carries" pty.log ||
    fail "kxsim did not tell what it dropped"
grown=$(($(peak_kib "$sim_pid") - before))
echo "pty flood: $written bytes written, kxsim grew by $grown KB"
# The flood kept would be hundreds of MB; kept to a burst, a few.
[ "$grown" -lt 32768 ] || fail "kxsim grew by $grown KB for $written bytes of flood"
kill "$sim_pid"

echo "PASS ($e2e_name): a pty flood dropped, the next load complete"
