# The vm tests' machinery, sourced (POSIX sh) by a case's script with its
# arguments, CASE KXLOADER KXSIM SOURCE_DIR VM_DIR: a guest of Debian's kernel with an initramfs of
# busybox, kxloader and its libraries, started by QEMU with its console
# (ttyS0) on QEMU's standard output and the pty of a kxsim on this computer
# behind its ttyS1 or behind a USB serial adapter. Every process is bounded
# in time and killed by its pid at exit (e2e_lib.sh).
#
# A case may set, before vm_boot:
#   vm_line=uart|usb|none  what the pty of kxsim is behind: the guest's ttyS1
#                          (the default), QEMU's USB serial adapter (an FTDI
#                          FT232B on an xHCI controller, id "adapter", serial
#                          number $vm_usb_serial, KX0001 unless set), or nothing
#   vm_modules="A B ..."   kernel modules (scripts/vm-kernel --modules) put
#                          into the initramfs, for kx_insmod
#   vm_guest_kxsim=1       kxsim in the initramfs too
case_name=$1
kxloader=$2
kxsim=$3
source_dir=$4
vm_dir=$5
e2e_name=vm_$case_name
. "$source_dir/tests/e2e/e2e_lib.sh"
# kxsim's waits short, for loads of seconds.
fast=erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20

for tool in qemu-system-x86_64 busybox ldd base64 timeout flock python3; do
    command -v "$tool" >/dev/null ||
        fail "$tool is needed to run the guest (scripts/install-deps installs it)"
done
busybox=$(command -v busybox)
kernel=$("$source_dir/scripts/vm-kernel" 2>&1) || fail "$kernel"
vm_line=uart
vm_modules=""
vm_guest_kxsim=0
vm_usb_serial=KX0001

# KVM where it works, else TCG. An openable /dev/kvm is not enough: under a
# nested hypervisor KVM may run a few instructions and then hang as soon as
# the kernel starts. So the kernel is booted on KVM once, to a panic (it
# takes 2 s even on TCG), and the verdict is kept for the build tree
# (KX_VM_ACCEL=kvm|tcg chooses).
vm_choose_accel() {
    accel=${KX_VM_ACCEL:-}
    if [ -z "$accel" ]; then
        verdict=$vm_dir/accel
        (
            flock 9
            [ -s "$verdict" ] && exit 0
            found=tcg
            if [ -r /dev/kvm ] && [ -w /dev/kvm ] &&
                timeout -k 1 5 qemu-system-x86_64 -accel kvm -cpu host -nodefaults -no-reboot \
                    -display none -m 128 -kernel "$kernel" \
                    -append "console=ttyS0 loglevel=1 panic=-1 rdinit=/none" \
                    -serial "file:$tmp/kvm-probe.txt" </dev/null >/dev/null 2>&1 &&
                grep -q "Kernel panic" "$tmp/kvm-probe.txt"; then
                found=kvm
            fi
            echo "$found" >"$verdict"
        ) 9>"$vm_dir/accel.lock"
        read -r accel <"$verdict"
    fi
    case $accel in
        kvm) accel_args="-accel kvm -cpu host" ;;
        tcg) accel_args="-accel tcg" ;;
        *) fail "unknown accelerator '$accel'" ;;
    esac
}

# The firmware file of the loads: small, so a load at 9600 takes seconds.
vm_make_firmware() {
    python3 "$source_dir/scripts/make-firmware" --size 2048 "$tmp/fw.hex" ||
        fail "scripts/make-firmware failed"
}

# kxsim ends (--once) when QEMU has closed the pty; its image is then written.
vm_end_sim() {
    wait_end "$sim_pid" 60
    [ "$end_status" -eq 0 ] || fail "kxsim ended with status $end_status"
}

# The initramfs: busybox, kxloader (and kxsim) and the libraries ldd names,
# the modules asked for, the init, the case's commands ($tmp/case.sh, sourced
# by the init) and the firmware.
vm_make_initramfs() {
    root=$tmp/root
    mkdir -p "$root/bin" "$root/kx/modules" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"
    bins="$busybox $kxloader"
    [ "$vm_guest_kxsim" = 1 ] && bins="$bins $kxsim"
    for bin in $bins; do
        cp "$bin" "$root/bin/${bin##*/}" || fail "cannot copy $bin"
    done
    if [ -n "$vm_modules" ]; then
        modules=$("$source_dir/scripts/vm-kernel" --modules 2>&1) || fail "$modules"
        for m in $vm_modules; do
            cp "$modules/$m.ko" "$root/kx/modules/" || fail "no module $m in $modules"
        done
    fi
    for bin in $bins; do
        for lib in $(ldd "$bin" 2>/dev/null | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i }'); do
            mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib" || fail "cannot copy $lib"
        done
    done
    cp "$source_dir/tests/vm/guest_init.sh" "$root/init" && chmod 755 "$root/init" &&
        cp "$tmp/case.sh" "$root/kx/case.sh" || fail "cannot copy the init and the case"
    [ -f "$tmp/fw.hex" ] && cp "$tmp/fw.hex" "$root/kx/fw.hex"
    (cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$tmp/initrd" ||
        fail "cannot make the initramfs"
    rm -rf "$root"
}

# vm_boot SECONDS [QEMU ARGUMENT...]: boots the guest, which runs the case
# and powers off; fails when it does not within SECONDS. Each file the case
# left in its /kx/out is then $tmp/guest-NAME. The kernel skips its check
# that the timer interrupt comes within a few of its delay loops: on a busy
# host an emulated CPU can miss it, and the kernel then panics at boot.
vm_boot() {
    limit=$1
    shift
    vm_make_initramfs
    vm_choose_accel
    started=$(date +%s)
    case $vm_line in
        uart) line_args="-serial chardev:sim" ;;
        usb) line_args="-device qemu-xhci,id=xhci -device usb-serial,bus=xhci.0,chardev=sim,id=adapter,serial=$vm_usb_serial" ;;
        none) line_args="" ;;
        *) fail "unknown vm_line '$vm_line'" ;;
    esac
    [ "$vm_line" = none ] || line_args="-chardev serial,id=sim,path=$pty $line_args"
    # shellcheck disable=SC2086 # accel_args and line_args hold several arguments
    timeout -k 5 "$limit" qemu-system-x86_64 -nodefaults -no-reboot -display none -m 512 \
        $accel_args -kernel "$kernel" -initrd "$tmp/initrd" \
        -append "console=ttyS0,115200 loglevel=1 panic=-1 no_timer_check" \
        -serial mon:stdio $line_args "$@" \
        </dev/null >"$tmp/console.raw" 2>"$tmp/qemu.err"
    status=$?
    guest_seconds=$(($(date +%s) - started))
    # console.log: what the guest printed, less the files it sent.
    tr -d '\r' <"$tmp/console.raw" | awk -v dir="$tmp" '
        /^@@kx-file / { out = dir "/guest-" $2 ".b64"; printf "" > out; next }
        /^@@kx-end/ { close(out); out = ""; next }
        out != "" { print > out; next }
        { print }' >"$tmp/console.log"
    case $status in
        0) ;;
        124 | 137) fail "the guest ($accel) did not power off within $limit s" ;;
        *) fail "qemu-system-x86_64 ended with status $status" ;;
    esac
    grep -q '^@@kx-start' "$tmp/console.log" || fail "the kernel did not start the guest's init"
    grep -q '^@@kx-done' "$tmp/console.log" || fail "the guest's init did not finish its case"
    for f in "$tmp"/guest-*.b64; do
        [ -f "$f" ] || continue
        base64 -d "$f" >"${f%.b64}" || fail "the guest's ${f##*/} is not base64"
        rm -f "$f"
    done
}

# vm_qmp SOCKET COMMAND [ARGUMENTS-JSON]: one command to QEMU's QMP socket
# (-qmp unix:SOCKET,server=on,wait=off), e.g. vm_qmp "$tmp/qmp" device_del
# '{"id": "adapter"}'; fails when QEMU refuses it.
vm_qmp() {
    /usr/bin/python3 - "$@" <<'EOF' || fail "QMP $2 failed"
import json, socket, sys
sock = socket.socket(socket.AF_UNIX)
sock.settimeout(30)
sock.connect(sys.argv[1])
qmp = sock.makefile("rw")
def answer():
    while True:
        reply = json.loads(qmp.readline())
        if "event" not in reply:
            return reply
answer()  # the greeting
command = {"execute": sys.argv[2]}
if len(sys.argv) > 3:
    command["arguments"] = json.loads(sys.argv[3])
for c in ({"execute": "qmp_capabilities"}, command):
    qmp.write(json.dumps(c) + "\n")
    qmp.flush()
    reply = answer()
    if "error" in reply:
        sys.exit("QMP: " + reply["error"]["desc"])
EOF
}

# guest_status NAME: the exit status of the guest's command NAME.
guest_status() {
    [ -f "$tmp/guest-$1.status" ] || fail "the guest ran no command '$1'"
    cat "$tmp/guest-$1.status"
}

# expect_status NAME STATUS: the guest's command NAME ended with STATUS.
expect_status() {
    got=$(guest_status "$1")
    [ "$got" = "$2" ] || fail "$1: exit status $got in the guest, expected $2"
}

# expect_line NAME TEXT: the guest's command NAME printed the line TEXT.
expect_line() {
    grep -qxF -- "$2" "$tmp/guest-$1.out" || fail "$1 did not print the line \"$2\""
}
