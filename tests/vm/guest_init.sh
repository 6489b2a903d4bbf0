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

# kx_insmod MODULE...: loads each module of /kx/modules in the order given
# (there is no modprobe to follow their dependencies); a module that does
# not load is written to /kx/out/insmod.err.
kx_insmod() {
    for m in "$@"; do
        insmod "/kx/modules/$m.ko" 2>>/kx/out/insmod.err || echo "insmod $m failed" >>/kx/out/insmod.err
    done
}

# kx_wait_node PATH: waits (10 s at most) until devtmpfs has made PATH.
kx_wait_node() {
    n=0
    until [ -e "$1" ] || [ $n -ge 100 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    [ -e "$1" ] || echo "no $1 after 10 s" >>/kx/out/insmod.err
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
