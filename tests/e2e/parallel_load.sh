#!/bin/sh
# End to end: one firmware file into four receivers at once, the way the
# README shows it: one kxloader per port started by `xargs -P`, each with
# its own --state-dir, log and exit status. The receivers are four kxsim,
# each on its own pseudo-terminal; every image is checked.
#
#   parallel_load.sh KXSIM KXLOADER SOURCE_DIR
# Exit status 0 passed, 1 failed.
set -u
kxsim=$(realpath "$1")
kxloader=$(realpath "$2")
source_dir=$3
e2e_name=parallel
. "$(dirname "$0")/e2e_lib.sh"

# A state directory that cannot be used is refused before anything runs.
"$kxloader" --batch --state-dir="$tmp/none" -c1 fw.hex >"$tmp/opt.out" 2>&1
[ $? -eq 1 ] && grep -qF -- "--state-dir: $tmp/none: No such file or directory" "$tmp/opt.out" ||
    fail "a missing state directory: $(cat "$tmp/opt.out")"
long=$(printf '%0300d' 0)
"$kxloader" --batch --state-dir="/$long" -c1 fw.hex >"$tmp/opt.out" 2>&1
[ $? -eq 255 ] && grep -qF "too long" "$tmp/opt.out" ||
    fail "an overlong state directory: $(cat "$tmp/opt.out")"

count=4
"$source_dir/scripts/make-firmware" --size 4096 "$tmp/fw.hex" >/dev/null || fail "make-firmware failed"
fast="baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
: >"$tmp/ports.txt"
sims=""
for i in $(seq $count); do
    start_bg "$tmp/sim$i.out" "$tmp/sim$i.err" timeout 120 "$kxsim" --once --image="$tmp/img$i" \
        --log="$tmp/sim$i.log" "--settings=$fast,seed=$i"
    sims="$sims $bg_pid"
    first_line "$tmp/sim$i.out" "$bg_pid"
    echo "$line" >>"$tmp/ports.txt"
done

# The recipe: a numbered port a line in, runs/N/{log,status} out; xargs
# exits 123 when any load failed.
cd "$tmp" || fail "no temporary directory"
export KXLOADER="$kxloader"
n=0
while read -r port; do
    n=$((n + 1))
    echo "$n $port"
done <ports.txt | timeout 120 xargs -P "$count" -L 1 sh -c '
    mkdir -p "runs/$0"
    "$KXLOADER" --batch --com1="$1" --state-dir="runs/$0" -c1 -r115200 fw.hex >"runs/$0/log" 2>&1
    status=$?
    echo "$status" >"runs/$0/status"
    exit "$status"'
xargs_status=$?
[ "$xargs_status" -eq 0 ] || fail "xargs exit status $xargs_status"

i=0
for pid in $sims; do
    i=$((i + 1))
    [ "$(cat "runs/$i/status")" = 0 ] || fail "load $i: exit status $(cat "runs/$i/status")"
    grep -qxF "Done!" "runs/$i/log" || fail "load $i did not print \"Done!\""
    [ "$(cat "runs/$i/hvld.rec")" = "$(printf '1 115200 \377')" ] ||
        fail "load $i: its hvld.rec is not in runs/$i"
    wait_end "$pid" 60
    [ "$end_status" -eq 0 ] || fail "kxsim $i exit status $end_status"
    check_image fw.hex "img$i"
done
[ -e hvld.rec ] || [ -e kxld.rec ] && fail "a record file in the shared directory"
echo "PASS ($e2e_name): $count loads at once, every image verified"
