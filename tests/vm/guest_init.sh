#!/bin/busybox sh
# /init of the vm tests' guest. It runs the case's commands (/kx/case.sh),
# sends every file the case left in /kx/out back over the console (ttyS0) in
# base64 between markers, and powers the guest off. Should it end instead,
# the kernel panics and, started with panic=-1 and QEMU's -no-reboot, the
# machine stops all the same.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /kx/out /kx/work
cd /kx/work || exit 1

# kx_run NAME SECONDS COMMAND...: runs COMMAND for SECONDS at most; its
# standard output, standard error and exit status go to /kx/out/NAME.*.
kx_run() {
    name=$1
    limit=$2
    shift 2
    timeout "$limit" "$@" >"/kx/out/$name.out" 2>"/kx/out/$name.err"
    echo $? >"/kx/out/$name.status"
}

echo "@@kx-start"
. /kx/case.sh
for f in /kx/out/*; do
    [ -f "$f" ] || continue
    echo "@@kx-file ${f##*/}"
    base64 "$f"
    echo "@@kx-end"
done
echo "@@kx-done"
poweroff -f
