#!/bin/sh
# kxloader inside a virtual machine, on the kernel's own 8250 driver: the
# guest's /dev/ttyS1 is a UART that QEMU wires to the pty of a kxsim on this
# computer (QEMU sets the pty to the rates the guest programs). The guest
# runs the case's commands and sends back their exit status, output and
# files over its console.
#
#   vm_case.sh CASE KXLOADER KXSIM SOURCE_DIR VM_DIR
#   CASE: load         a load at 9600: exit 0, the flash equals the file, hvld.rec
#         rate_change  receiver at 9600, loading at 115200 through the adapter's rate change
#         list_ports   --list-ports names ttyS0 and ttyS1 as the guest's sysfs has them,
#                      and says so when a user cannot read sysfs's tty class
#         lines        DTR, RTS and break reach the UART's registers, no notice
#         exclusive    a second kxloader on ttyS1 is refused while the first loads,
#                      also through another node of the device
#         absent_uart  ttyS2, a UART the kernel did not find: its message, exit 1
#         console      ttyS0, the guest's console, is refused by every name
#                      (/dev/tty of a login there, without sysfs too) before
#                      it is opened; ttyS1 without the right to open it
#   VM_DIR: a directory kept between runs (the KVM verdict)
# Exit status 0 passed, 1 failed.
set -u
. "$(dirname "$0")/vm_lib.sh"
vm_make_firmware

# load_at RATE: the receiver's application at 9600, a load from COM2 at
# RATE: exit 0, "Done!", the image equals the file, hvld.rec holds the run.
load_at() {
    start_sim_pty "baud=9600,$fast"
    cat >"$tmp/case.sh" <<EOF
kx_run load 150 kxloader --batch -c2 -r$1 /kx/fw.hex
cp hvld.rec /kx/out/
EOF
    vm_boot 200
    vm_end_sim
    expect_status load 0
    expect_line load "Done!"
    check_image "$tmp/fw.hex" "$tmp/img"
    printf '2 %s \377' "$1" | cmp -s - "$tmp/guest-hvld.rec" ||
        fail "hvld.rec does not hold COM2 at $1"
}

case $case_name in
load)
    load_at 9600
    ;;

rate_change)
    # The search starts at 115200 and finds the application at 9600; FSH
    # and the adapter's rate change take the load to 115200.
    load_at 115200
    grep -q "^Application Checksum" "$tmp/guest-load.out" || fail "no application checksum shown"
    # kxsim saw the pty's rate, which QEMU set from the guest's divisor.
    grep -q -- "--  adapter: rate 115200" "$tmp/sim.log" || fail "the adapter never switched to 115200"
    rate=$(awk '/--  pc: / { rate = $4 } / PC> \$PQNDLD,/ { print rate; exit }' "$tmp/sim.log")
    [ "$rate" = 115200 ] || fail "the records came at '$rate', not 115200"
    ;;

list_ports)
    start_sim_pty "baud=9600"
    cat >"$tmp/case.sh" <<'EOF'
kx_run list 30 kxloader --list-ports
console=" $(cat /sys/class/tty/console/active) "
for t in /sys/class/tty/ttyS*; do
    case $console in *" ${t##*/} "*) mark=" (system console)" ;; *) mark="" ;; esac
    echo "${t##*/} $(cat "$t/type") $(cat "$t/port") $(cat "$t/irq") $(readlink "$t/device/driver") $mark"
done >/kx/out/sysfs.txt
# sysfs's tty class out of a user's reach: no UART can be told, and it says so.
mkdir -p /etc
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/:/bin/sh\n' >/etc/passwd
printf 'root:x:0:\nuser:x:1000:\n' >/etc/group
mount -t tmpfs -o mode=000 hidden /sys/class/tty
kx_run hidden 30 su user -c 'exec kxloader --list-ports'
umount /sys/class/tty
EOF
    vm_boot 90
    vm_end_sim
    expect_status list 0
    # A port is listed when sysfs has a UART of a known type there; the
    # console is marked.
    awk '$2 != 0 { n = split($5, d, "/"); mark = NF > 5 ? " (system console)" : ""
                   printf "/dev/%s%s: driver %s, I/O %s, IRQ %s\n", $1, mark, d[n], $3, $4 }' \
        "$tmp/guest-sysfs.txt" >"$tmp/expected.txt"
    cmp -s "$tmp/expected.txt" "$tmp/guest-list.out" ||
        fail "--list-ports printed \"$(cat "$tmp/guest-list.out")\", sysfs has \"$(cat "$tmp/expected.txt")\""
    # QEMU's COM1 and COM2, and nothing at COM3 and COM4.
    grep -q "^/dev/ttyS0 (system console): driver .*, I/O 0x3F8, IRQ 4$" "$tmp/guest-list.out" ||
        fail "ttyS0 not listed as the console"
    grep -q "^/dev/ttyS1: driver .*, I/O 0x2F8, IRQ 3$" "$tmp/guest-list.out" || fail "ttyS1 not listed"
    grep -q "^/dev/ttyS[23]" "$tmp/guest-list.out" && fail "a port without a UART is listed"
    expect_status hidden 1
    grep -qx "kxloader: --list-ports: cannot read /sys/class/tty: Permission denied: ports may be missing" \
        "$tmp/guest-hidden.err" || fail "an unreadable sysfs was not told: $(cat "$tmp/guest-hidden.err")"
    [ -s "$tmp/guest-hidden.out" ] && fail "UARTs listed without sysfs: $(cat "$tmp/guest-hidden.out")"
    ;;

lines)
    # The adapter at 9600 before a receiver at 115200: the first attempt is
    # silent, the rate change to 115200 (line-signal pattern) finds it, and
    # the boot loader comes up at 115200, so one more change goes to 9600.
    start_sim_pty "baud=115200,ir_baud=9600,boot_baud=115200,$fast"
    cat >"$tmp/case.sh" <<'EOF'
kx_run lines 120 kxloader --batch --trace=/kx/out/trace.txt -c2 -r9600 /kx/fw.hex
EOF
    # QEMU writes down every write to a UART register, with its time.
    vm_boot 150 -trace serial_write -msg timestamp=on -D "$tmp/uart.txt"
    vm_end_sim
    expect_status lines 0
    expect_line lines "Done!"
    [ -s "$tmp/guest-lines.err" ] && fail "kxloader told: $(cat "$tmp/guest-lines.err")"
    for change in "DTR=1 RTS=0" "break on" "break off" "DTR=0 RTS=1"; do
        grep -q -- "COM2 -- $change\$" "$tmp/guest-trace.txt" || fail "the trace has no \"$change\""
    done
    # The UART itself: the modem control register (4) with DTR alone, the
    # line control register (3) with the break bit, break off, DTR and RTS,
    # then RTS alone, as a handshake steps through them. OUT2 (0x08) stays on.
    awk '/serial_write write addr 0x0[34] / {
            split($1, at, "@"); sub(/:.*/, "", at[2])
            value = $NF; reg = $(NF - 2)
            if (reg == "0x04") print at[2], "MCR" value
            else if (index("4567cdef", substr(value, 3, 1))) print at[2], "BREAK"
            else print at[2], "LCR"
        }' "$tmp/uart.txt" >"$tmp/uart_lines.txt"
    breaks=$(awk '{ seq = seq " " $2 } END { print seq }' "$tmp/uart_lines.txt" |
        grep -o "MCR0x09 BREAK LCR MCR0x0b MCR0x0a" | wc -l)
    [ "$breaks" -ge 2 ] || fail "the UART saw $breaks line-signal patterns, expected the 2 rate changes"
    asked=$(awk '/ -- break on$/ { on = $1 } / -- break off$/ && on { printf "%.0f", ($1 - on) * 1000; exit }' \
        "$tmp/guest-trace.txt")
    held=$(awk '$2 == "BREAK" { on = $1 } $2 == "LCR" && on { printf "%.0f", ($1 - on) * 1000; exit }' \
        "$tmp/uart_lines.txt")
    echo "first break: ${asked} ms in the trace, ${held} ms at the UART"
    ;;

exclusive)
    # The checksum takes 20 s, so the first load still runs when the others
    # have tried, even where a busy host slows the guest down many times.
    start_sim_pty "baud=9600,$fast,chksum_ms=20000"
    cat >"$tmp/case.sh" <<'EOF'
timeout 120 kxloader --batch -c2 -r9600 /kx/fw.hex >/kx/out/first.out 2>/kx/out/first.err &
first=$!
n=0
until grep -q "LOADING MEMORY" /kx/out/first.out || [ $n -ge 600 ]; do
    sleep 0.1
    n=$((n + 1))
done
# Root gets past TIOCEXCL and is stopped by the lock; another user is
# stopped too. Another node of the device has a lock of its own: root is
# stopped there by the device being held for exclusive use.
kx_run second 30 kxloader --batch -c2 -r9600 /kx/fw.hex
mknod /tmp/ttyS1-again c 4 65
kx_run second_node 30 kxloader --batch --com2=/tmp/ttyS1-again -c2 -r9600 /kx/fw.hex
chmod 666 /dev/ttyS1
mkdir -p /etc /tmp/user
chmod 777 /tmp/user
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/tmp/user:/bin/sh\n' >/etc/passwd
printf 'root:x:0:\nuser:x:1000:\n' >/etc/group
kx_run second_user 30 su user -c 'cd /tmp/user && exec kxloader --batch -c2 -r9600 /kx/fw.hex'
# Which of the two stops whom: a plain open of the device.
kx_run open_root 10 sh -c ': <>/dev/ttyS1'
kx_run open_user 10 su user -c ': <>/dev/ttyS1'
kill -0 $first && echo running >/kx/out/first.during
wait $first
echo $? >/kx/out/first.status
EOF
    vm_boot 150
    vm_end_sim
    [ -f "$tmp/guest-first.during" ] || fail "the first load had ended before the others were refused"
    for second in second:/dev/ttyS1 second_user:/dev/ttyS1 second_node:/tmp/ttyS1-again; do
        path=${second#*:}
        second=${second%%:*}
        expect_status $second 1
        grep -qxF "kxloader: COM2: $path is in use by another program" "$tmp/guest-$second.err" ||
            fail "$second: not refused as in use: $(cat "$tmp/guest-$second.err")"
        expect_line $second "Error initializing COM: Port"
    done
    expect_status open_root 0
    grep -q "Device or resource busy" "$tmp/guest-open_user.err" ||
        fail "TIOCEXCL did not stop another user: $(cat "$tmp/guest-open_user.err")"
    expect_status first 0
    expect_line first "Done!"
    check_image "$tmp/fw.hex" "$tmp/img"
    ;;

absent_uart)
    start_sim_pty "baud=9600"
    cat >"$tmp/case.sh" <<'EOF'
cat /sys/class/tty/ttyS2/type >/kx/out/ttyS2.type
kx_run com3 30 kxloader --batch -c3 -r9600 /kx/fw.hex
EOF
    vm_boot 90
    vm_end_sim
    [ "$(cat "$tmp/guest-ttyS2.type")" = 0 ] || fail "the guest's kernel found a UART at ttyS2"
    expect_status com3 1
    grep -qxF "kxloader: COM3: /dev/ttyS2: no UART at this port (the kernel found none at I/O 0x3E8)" \
        "$tmp/guest-com3.err" || fail "unclear message: $(cat "$tmp/guest-com3.err")"
    expect_line com3 "Error initializing COM: Port"
    grep -q "PC>" "$tmp/sim.log" && fail "kxsim on ttyS1 heard the loader"
    ;;

console)
    # COM1 is ttyS0 when nothing else is named, and ttyS0 is the guest's
    # console, as on many servers. Another user may not open ttyS1, which
    # belongs to the group dialout.
    start_sim_pty "baud=9600"
    cat >"$tmp/case.sh" <<'EOF'
stty -F /dev/ttyS0 -g >/kx/out/settings.before
kx_run default 30 kxloader --batch --report=/kx/out/r.jsonl -c1 -r115200 /kx/fw.hex
mkdir -p /dev/serial/by-id
ln -s ../../ttyS0 /dev/serial/by-id/pci-0000:00:1f.0-port0
kx_run by_id 30 kxloader --batch --com1=/dev/serial/by-id/pci-0000:00:1f.0-port0 -c1 /kx/fw.hex
kx_run dev_console 30 kxloader --batch --com2=/dev/console -c2 /kx/fw.hex
mknod /tmp/console-again c 4 64
kx_run node 30 kxloader --batch --com1=/tmp/console-again -c1 /kx/fw.hex
# A login on the console: /dev/tty, its controlling terminal, is the console.
setsid -c sh -c 'timeout 30 kxloader --batch --com1=/dev/tty -c1 /kx/fw.hex \
    >/kx/out/dev_tty.out 2>/kx/out/dev_tty.err; echo $? >/kx/out/dev_tty.status' </dev/ttyS0
kx_run sim 30 kxsim --device=/dev/ttyS0
kx_run list 30 kxloader --list-ports
# No sysfs (a chroot, a container): /proc/consoles tells.
umount /sys
kx_run no_sys 30 kxloader --batch -c1 -r115200 /kx/fw.hex
kx_run no_sys_console 30 kxloader --batch --com1=/dev/console -c1 /kx/fw.hex
mount -t sysfs sysfs /sys
stty -F /dev/ttyS0 -g >/kx/out/settings.after
mkdir -p /etc /tmp/user
chmod 777 /tmp/user
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/tmp/user:/bin/sh\n' >/etc/passwd
# A group of many members: more than the user database's first buffer takes.
printf 'root:x:0:\ndialout:x:20:m%s\nuser:x:1000:\n' "$(seq -s ,m 1 3000)" >/etc/group
chgrp dialout /dev/ttyS1
chmod 660 /dev/ttyS1
kx_run denied 30 su user -c 'cd /tmp/user && exec kxloader --batch --report=r.jsonl -c2 /kx/fw.hex'
cp /tmp/user/r.jsonl /kx/out/denied.jsonl
EOF
    vm_guest_kxsim=1
    vm_boot 90
    vm_end_sim
    # NAME COM MESSAGE: each name of the console, refused with its own words.
    while read -r name com told; do
        expect_status "$name" 1
        grep -qxF "kxloader: COM$com: $told" "$tmp/guest-$name.err" ||
            fail "$name: not refused as the console: $(cat "$tmp/guest-$name.err")"
        grep -qxF "kxloader: name the receiver's port with --com$com=PATH; kxloader --list-ports shows the serial ports" \
            "$tmp/guest-$name.err" || fail "$name: no advice on picking a port: $(cat "$tmp/guest-$name.err")"
        expect_line "$name" "Error initializing COM: Port"
    done <<'EOF'
default 1 /dev/ttyS0 is the system console
by_id 1 /dev/serial/by-id/pci-0000:00:1f.0-port0 is the system console (/dev/ttyS0)
dev_console 2 /dev/console is the system console (/dev/ttyS0)
node 1 /tmp/console-again is the system console (/dev/ttyS0)
dev_tty 1 /dev/tty is the system console (/dev/ttyS0)
no_sys 1 /dev/ttyS0 is the system console
no_sys_console 1 /dev/console is the system console (/dev/ttyS0)
EOF
    grep -q '"detail":"the system console (/dev/ttyS0)"' "$tmp/guest-r.jsonl" ||
        fail "the report does not carry the reason: $(cat "$tmp/guest-r.jsonl")"
    expect_status sim 1
    grep -qF "/dev/ttyS0 is the system console" "$tmp/guest-sim.err" ||
        fail "kxsim was not refused the console: $(cat "$tmp/guest-sim.err")"
    # Nothing reached the console, and its settings are as they were.
    grep -q "PQND" "$tmp/console.log" && fail "a sentence went out on the console"
    cmp -s "$tmp/guest-settings.before" "$tmp/guest-settings.after" ||
        fail "the console's settings changed: $(cat "$tmp/guest-settings.before") to $(cat "$tmp/guest-settings.after")"
    grep -q "^/dev/ttyS0 (system console): driver " "$tmp/guest-list.out" ||
        fail "--list-ports does not mark the console: $(cat "$tmp/guest-list.out")"
    grep -q "^/dev/ttyS1: driver " "$tmp/guest-list.out" || fail "ttyS1 is not listed"
    # No right to open ttyS1: the group that may, and how to join it.
    expect_status denied 1
    grep -qxF "kxloader: COM2: /dev/ttyS1: Permission denied" "$tmp/guest-denied.err" &&
        grep -qxF "kxloader: /dev/ttyS1 belongs to the group dialout: join it (sudo adduser user dialout) and log in again" \
            "$tmp/guest-denied.err" || fail "denied: $(cat "$tmp/guest-denied.err")"
    grep -q '"detail":"Permission denied"' "$tmp/guest-denied.jsonl" ||
        fail "denied: the report does not carry the reason: $(cat "$tmp/guest-denied.jsonl")"
    ;;

*)
    fail "unknown case '$case_name'"
    ;;
esac
echo "PASS ($e2e_name): $accel, guest ${guest_seconds} s"
