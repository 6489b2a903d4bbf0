#!/bin/sh
# kxloader inside a virtual machine on the kernel's USB serial drivers.
#
# ftdi_sio: QEMU's USB serial adapter (an FTDI FT232B on an xHCI controller)
# gives the guest /dev/ttyUSB0; QEMU wires the adapter to the pty of a kxsim
# on this computer and sets that pty to the rates the driver programs. USB
# is all modules in Debian's kernel: the guest loads them with insmod, and
# devtmpfs makes the device node (there is no udev).
#
# cdc-acm: the guest alone. dummy_hcd connects a USB gadget to a host
# controller of the same kernel; g_serial makes the gadget a CDC-ACM serial
# device, /dev/ttyGS0 on its side, where a kxsim in the guest plays the
# receiver, and cdc-acm gives the host's side, /dev/ttyACM0. Such a device
# takes no break.
#
#   usb_case.sh CASE KXLOADER KXSIM SOURCE_DIR VM_DIR
#   CASE: usb_load    through a /dev/serial/by-id link to ttyUSB0: --list-ports,
#                     the latency timer at 1 ms while a load runs and back at
#                     16 ms after it (after a signal too), a load at 115200
#                     through the adapter's rate changes, and the lines: DTR,
#                     RTS and break in --trace and in the FTDI requests QEMU saw
#         usb_unplug  the adapter unplugged (QMP device_del) during a load: a
#                     clear message, the line about the flash, exit 1; before
#                     it, --list-ports with the adapter's serial number made
#                     of terminal controls, shown as text
#         cdc_acm     a load at 115200 on ttyACM0, whose device has no break
#         usb_stall   ttyACM0 with nothing on the gadget's side: the device
#                     takes no data, and a load ends by itself (or by a
#                     signal) with a clear message
#   VM_DIR: a directory kept between runs (the KVM verdict)
# Exit status 0 passed, 1 failed.
set -u
. "$(dirname "$0")/vm_lib.sh"
ftdi_modules="usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio"
acm_modules="usb-common usbcore udc-core dummy_hcd configfs libcomposite u_serial usb_f_acm g_serial cdc-acm"
by_id=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_KX0001-if00-port0
timer=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer

# The guest's commands that make the adapter ready: its modules, its node,
# its latency timer at 16 ms as a real chip starts (QEMU's starts at 0), and
# the by-id link udev would make. Then one query through it: QEMU 7.2's
# adapter loses the first byte it receives after it is plugged in (the pty
# shows it written), and the case is about the loader, not that.
ftdi_ready() {
    cat <<EOF
kx_insmod $ftdi_modules
kx_wait_node /dev/ttyUSB0
echo 16 >$timer
mkdir -p /dev/serial/by-id
ln -s ../../ttyUSB0 $by_id
stty -F /dev/ttyUSB0 raw -echo 9600
(sleep 0.2; printf '\$PQNDQ,PRT*F3DF\r\n' >/dev/ttyUSB0) &
timeout 2 head -n 1 /dev/ttyUSB0 >/dev/null
wait
EOF
}

# expect_usb_ready: the modules loaded and the node came.
expect_usb_ready() {
    [ -s "$tmp/guest-insmod.err" ] && fail "the USB drivers: $(cat "$tmp/guest-insmod.err")"
    return 0
}

# The guest waits, at most 60 s, for the loader's output file to show TEXT.
guest_wait_for() {
    cat <<EOF
n=0
until grep -q "$2" "$1" 2>/dev/null || [ \$n -ge 600 ]; do
    sleep 0.1
    n=\$((n + 1))
done
EOF
}

case $case_name in
usb_load)
    # The receiver's application at 9600: a load that starts at 115200
    # searches down to it and switches the adapter each time (DTR, RTS and
    # break in their pattern), then FSH and SPD take the load to 115200.
    vm_make_firmware
    start_sim_pty "baud=9600,$fast"
    {
        ftdi_ready
        echo "kx_run list 30 kxloader --list-ports"
        # A load ended by a signal puts the timer back too.
        echo "timeout 60 kxloader --batch --com2=$by_id -c2 -r9600 /kx/fw.hex >/kx/out/signalled.out 2>/kx/out/signalled.err &"
        echo "loader=\$!"
        guest_wait_for /kx/out/signalled.out "LOADING"
        echo "cat $timer >/kx/out/timer.signalled.during"
        echo "kill -TERM \$loader; wait \$loader; echo \$? >/kx/out/signalled.status"
        echo "cat $timer >/kx/out/timer.signalled.after"
        echo "timeout 150 kxloader --batch --com2=$by_id --trace=/kx/out/trace.txt -c2 -r115200 /kx/fw.hex >/kx/out/load.out 2>/kx/out/load.err &"
        echo "loader=\$!"
        guest_wait_for /kx/out/load.out "LOADING MEMORY"
        echo "cat $timer >/kx/out/timer.during"
        echo "wait \$loader; echo \$? >/kx/out/load.status"
        echo "cat $timer >/kx/out/timer.after"
        echo "cp hvld.rec /kx/out/"
    } >"$tmp/case.sh"
    vm_modules=$ftdi_modules
    vm_line=usb
    # QEMU writes down every control request the driver sends the adapter.
    vm_boot 240 -trace usb_serial_handle_control -D "$tmp/usb.txt"
    vm_end_sim
    expect_usb_ready

    # --list-ports: the adapter as sysfs describes it, and the link.
    adapter="driver ftdi_sio, USB 0403:6001, QEMU QEMU USB SERIAL, serial KX0001, latency timer 16 ms"
    expect_status list 0
    expect_line list "/dev/ttyUSB0: $adapter"
    expect_line list "$by_id (/dev/ttyUSB0): $adapter"

    expect_status signalled 143
    for t in signalled.during:1 signalled.after:16 during:1 after:16; do
        got=$(cat "$tmp/guest-timer.${t%:*}")
        [ "$got" = "${t#*:}" ] || fail "the latency timer read $got ms ${t%:*}, not ${t#*:}"
    done

    expect_status load 0
    expect_line load "Done!"
    [ -s "$tmp/guest-load.err" ] && fail "kxloader told: $(cat "$tmp/guest-load.err")"
    check_image "$tmp/fw.hex" "$tmp/img"
    printf '2 115200 \377' | cmp -s - "$tmp/guest-hvld.rec" || fail "hvld.rec does not hold COM2 at 115200"
    # kxsim saw the pty's rate, which QEMU set from the driver's divisor.
    grep -q -- "--  adapter: rate 115200" "$tmp/sim.log" || fail "the adapter never switched to 115200"
    # The last load's records (the signalled one had some at 9600).
    rate=$(awk '/--  pc: / { rate = $4 } / PC> \$PQNDLD,/ { last = rate } END { print last }' "$tmp/sim.log")
    [ "$rate" = 115200 ] || fail "the records came at '$rate', not 115200"

    # The lines: each step in the trace, and no word about a missing line.
    trace=$tmp/guest-trace.txt
    grep -qF -- "COM2 -- latency timer 1 ms while open (16 ms before)" "$trace" ||
        fail "the trace does not tell the latency timer"
    for change in "DTR=1 RTS=0" "break on" "break off" "DTR=0 RTS=1"; do
        grep -q -- "COM2 -- $change\$" "$trace" || fail "the trace has no \"$change\""
    done
    grep -q -- "COM2 -- the device has no" "$trace" && fail "the adapter was taken for one without a line"
    # What the driver sent the adapter: modem control (request 0x4001, the
    # lines to change in the high byte, their state in the low one) and the
    # break as a bit of the data format (0x4004, 0x4000 in the value). The
    # pattern: DTR on, RTS off, break on and off, both on, RTS on and DTR
    # off, both on. The driver sends one request for each TIOCMBIS and
    # TIOCMBIC, so a step of two lines is two requests.
    awk '/usb_serial_handle_control/ {
            request = $(NF - 2); sub(/,$/, "", request); value = $NF
            if (request == "0x4001") print "MDM" value
            else if (request == "0x4004")
                print (length(value) == 6 && index("4567cdef", substr(value, 3, 1)) ? "BREAK" : "NOBREAK")
        }' "$tmp/usb.txt" | tr '\n' ' ' >"$tmp/usb_lines.txt"
    patterns=$(grep -o "MDM0x101 MDM0x200 BREAK NOBREAK MDM0x303 MDM0x202 MDM0x100 MDM0x303" \
        "$tmp/usb_lines.txt" | wc -l)
    changes=$(grep -c -- "--  adapter: rate" "$tmp/sim.log")
    [ "$patterns" -ge "$changes" ] && [ "$changes" -ge 2 ] ||
        fail "the adapter saw $patterns line-signal patterns for $changes rate changes"
    ;;

usb_unplug)
    # A load of 8 KiB at 9600 takes some seconds; the adapter goes when the
    # receiver has taken 10 records.
    python3 "$source_dir/scripts/make-firmware" --size 8192 "$tmp/fw.hex" ||
        fail "scripts/make-firmware failed"
    start_sim_pty "baud=9600,$fast"
    {
        ftdi_ready
        echo "kx_run list 30 kxloader --list-ports"
        echo "kx_run load 120 kxloader --batch --com2=/dev/ttyUSB0 --report=/kx/out/r.jsonl -c2 -r9600 /kx/fw.hex"
        echo "[ -e /dev/ttyUSB0 ] && echo there >/kx/out/node.after"
    } >"$tmp/case.sh"
    vm_modules=$ftdi_modules
    vm_line=usb
    # A USB device chooses its strings: a serial number that retitles the
    # terminal's window and turns its text red.
    vm_usb_serial=$(printf 'KX\033]0;owned\007\033[31m')
    (
        for _ in $(seq 1200); do
            [ "$(grep -c 'PC> \$PQNDLD,' "$tmp/sim.log" 2>/dev/null)" -ge 10 ] && break
            sleep 0.1
        done
        vm_qmp "$tmp/qmp" device_del '{"id": "adapter"}'
    ) >"$tmp/unplug.out" 2>&1 &
    unplug=$!
    e2e_pids="$e2e_pids $unplug"
    vm_boot 180 -qmp "unix:$tmp/qmp,server=on,wait=off"
    wait "$unplug" || fail "the adapter could not be unplugged: $(cat "$tmp/unplug.out")"
    vm_end_sim
    expect_usb_ready
    expect_status list 0
    expect_line list '/dev/ttyUSB0: driver ftdi_sio, USB 0403:6001, QEMU QEMU USB SERIAL, serial KX\x1B]0;owned\x07\x1B[31m, latency timer 16 ms'
    LC_ALL=C grep -q "$(printf '\033')" "$tmp/guest-list.out" && fail "--list-ports printed a control"
    [ -f "$tmp/guest-node.after" ] && fail "/dev/ttyUSB0 is still there after the unplug"
    expect_status load 1
    # The unplug reaches a read (a hang-up) or a write (EIO) first, as the
    # timing falls; either way the advice names the adapter as gone.
    grep -qxE "kxloader: /dev/ttyUSB0: (the device hung up \(closed at the far end or unplugged\)|writing failed: Input/output error)" \
        "$tmp/guest-load.err" || fail "no clear message: $(cat "$tmp/guest-load.err")"
    grep -q "^kxloader: /dev/ttyUSB0 has gone: the adapter was unplugged" "$tmp/guest-load.err" ||
        fail "no advice: $(cat "$tmp/guest-load.err")"
    flash="The receiver's flash holds an incomplete program; a new load is needed."
    [ "$(tail -n 1 "$tmp/guest-load.out")" = "$flash" ] ||
        fail "the last line is not what the load left in the receiver: $(tail -n 1 "$tmp/guest-load.out")"
    # The report's message is the same first failure.
    grep -qE '"outcome":"failed","exit_status":1,"message":"/dev/ttyUSB0: (the device hung up|writing failed: Input/output error)' \
        "$tmp/guest-r.jsonl" || fail "the report: $(cat "$tmp/guest-r.jsonl")"
    ;;

cdc_acm)
    # A gadget's link has no rate of its own: kxsim on ttyGS0 takes every
    # byte as sent (any_rate). The adapter starts at 115200, the receiver's
    # application runs at 57600: one silent query, then the adapter's rate
    # changes, each without a break, to 57600 and, for the boot loader, back
    # to 115200.
    vm_make_firmware
    cat >"$tmp/case.sh" <<EOF
kx_insmod $acm_modules
kx_wait_node /dev/ttyGS0
kx_wait_node /dev/ttyACM0
kxsim --device=/dev/ttyGS0 --image=/kx/out/img --log=/kx/out/sim.log "--settings=baud=57600,ir_baud=115200,any_rate=1,$fast" \\
    >/kx/out/sim.out 2>/kx/out/sim.err &
sim=\$!
$(guest_wait_for /kx/out/sim.out "ttyGS0")
kx_run list 30 kxloader --list-ports
kx_run load 120 kxloader --batch --com1=/dev/ttyACM0 --trace=/kx/out/trace.txt -c1 -r115200 /kx/fw.hex
kill -TERM \$sim
wait \$sim
EOF
    vm_modules=$acm_modules
    vm_guest_kxsim=1
    vm_line=none
    vm_boot 150
    expect_usb_ready
    grep -q "^/dev/ttyACM0: driver cdc_acm, USB 0525:a4a7, " "$tmp/guest-list.out" ||
        fail "--list-ports: $(cat "$tmp/guest-list.out")"
    expect_status load 0
    expect_line load "Done!"
    [ -s "$tmp/guest-load.err" ] && fail "kxloader told: $(cat "$tmp/guest-load.err")"
    grep -qF -- "COM1 -- the device has no break (Operation not supported): none sent" \
        "$tmp/guest-trace.txt" || fail "the trace does not tell the missing break"
    for rate in 57600 115200; do
        grep -q -- "--  adapter: rate $rate" "$tmp/guest-sim.log" || fail "the adapter never switched to $rate"
    done
    check_image "$tmp/fw.hex" "$tmp/guest-img"
    ;;

usb_stall)
    # Nothing opens the gadget's ttyGS0, so the gadget takes no data: what
    # kxloader writes to ttyACM0 stays in the driver's USB transfers, and
    # waiting for it to be sent, as a rate or line change does, would wait
    # for ever. The load starts at 9600: the first change comes after one
    # query's time-out. A second load gets SIGTERM while it waits there.
    vm_make_firmware
    cat >"$tmp/case.sh" <<EOF
kx_insmod $acm_modules
kx_wait_node /dev/ttyGS0
kx_wait_node /dev/ttyACM0
kx_run stall 90 kxloader --batch --com1=/dev/ttyACM0 --report=/kx/out/stall.jsonl -c1 -r9600 /kx/fw.hex
timeout 90 kxloader --batch --com1=/dev/ttyACM0 --report=/kx/out/signalled.jsonl -c1 -r9600 /kx/fw.hex \\
    >/kx/out/signalled.out 2>/kx/out/signalled.err &
loader=\$!
# Until it waits in tcdrain(): ioctl (16) TCSBRK (0x5409).
n=0
until grep -q "^16 0x[0-9a-f]* 0x5409 " /proc/\$loader/syscall 2>/dev/null || [ \$n -ge 600 ]; do
    sleep 0.1
    n=\$((n + 1))
done
kill -TERM \$loader
wait \$loader
echo \$? >/kx/out/signalled.status
EOF
    vm_modules=$acm_modules
    vm_line=none
    vm_boot 150
    expect_usb_ready
    expect_status stall 1
    grep -qE "^kxloader: /dev/ttyACM0: the device sends nothing: 17 bytes written have not left after [0-9.]+ s \(the adapter or the line has stalled\)$" \
        "$tmp/guest-stall.err" || fail "stall: no clear message: $(cat "$tmp/guest-stall.err")"
    grep -q '"exit_status":1,"message":"/dev/ttyACM0: the device sends nothing' "$tmp/guest-stall.jsonl" ||
        fail "stall: the report: $(cat "$tmp/guest-stall.jsonl")"
    # The signal ends the wait, and the program ends in order: its report.
    expect_status signalled 143
    grep -q '"exit_status":143,"message":"Ended by SIGTERM"' "$tmp/guest-signalled.jsonl" ||
        fail "signalled: the report: $(cat "$tmp/guest-signalled.jsonl")"
    ;;

*)
    fail "unknown case '$case_name'"
    ;;
esac
echo "PASS ($e2e_name): $accel, guest ${guest_seconds} s"
