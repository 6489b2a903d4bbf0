#!/bin/sh
# End to end: kxsim against peers that flood it, then the real kxloader
# loading through it. On a pty, a far end writing at memory speed: what the
# line could not carry is dropped, kxsim stays small, and the next load
# completes. On its RFC 2217 port, a client that sent megabytes and left is
# cut off, and the next load gets the port; a loader turned away while the
# port is in use is told that it is busy.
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
# Told for the flood, not for every byte the line had room for meanwhile.
[ "$(grep -c 'kxsim: pty:' pty.log)" -le 2 ] || fail "the log told the flood $(grep -c 'kxsim: pty:' pty.log) times"
grown=$(($(peak_kib "$sim_pid") - before))
echo "pty flood: $written bytes written, kxsim grew by $grown KB"
# The flood kept would be hundreds of MB; kept to a burst, a few.
[ "$grown" -lt 32768 ] || fail "kxsim grew by $grown KB for $written bytes of flood"
kill "$sim_pid"

# --- an RFC 2217 client that floods and leaves ----------------------------------
start_bg net.out net.err "$kxsim" --rfc2217=127.0.0.1:0 --log=net.log "$settings"
sim_pid=$bg_pid
first_line net.out "$sim_pid"
url=$line
port=${url##*:}
/usr/bin/python3 - "$port" <<'PY' || fail "the flooding client failed"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setblocking(False)
data, end = b"U" * 65536, time.monotonic() + 1
while time.monotonic() < end:
    try:
        s.send(data)
    except BlockingIOError:
        time.sleep(0.001)
    except OSError:
        break  # cut off already
    try:
        s.recv(65536)  # reads what it is sent: it leaves in good order
    except (BlockingIOError, OSError):
        pass
s.close()
PY
timeout 60 "$kxloader" --batch "--com1=$url" -c1 -r115200 fw.hex >load.out 2>&1 ||
    fail "the load after the flooding client failed: $(tail -n 3 load.out)"
grep -qF "kxsim: client dropped: data faster than the line's" net.log ||
    fail "kxsim did not cut the flooding client off"

# --- the port in use ------------------------------------------------------------
/usr/bin/python3 - "$port" <<'PY' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(0.1)
end = time.monotonic() + 20
while time.monotonic() < end:
    try:
        if s.recv(4096) == b"":
            break
    except socket.timeout:
        pass
PY
holder=$!
e2e_pids="$e2e_pids $holder"
sleep 0.5
timeout 60 "$kxloader" --batch "--com1=$url" -c1 -r115200 fw.hex >busy.out 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a load while the port was in use exited $status"
grep -qF "the server closed the connection, saying \"kxsim: busy: another client has this port; try again when it is done\"" busy.out ||
    fail "the loader turned away was not told why: $(cat busy.out)"
kill "$holder" "$sim_pid"
echo "PASS ($e2e_name): a pty flood dropped, a flooding client cut off, a busy port told"
