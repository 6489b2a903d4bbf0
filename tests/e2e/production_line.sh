#!/bin/sh
# End to end: the README's two production-line recipes, as written there.
#  1. Many local ports at once: GNU parallel runs one kxloader per line of
#     ports.txt (here three kxsim pseudo-terminals, one of whose boot
#     loaders reports no checksum), all appending to one report file.
#  2. Many stations over the network: ser2net on each station (here two,
#     on 127.0.0.1 and 127.0.0.2, each serving two kxsim), the loads run
#     from one controlling machine over rfc2217://, one report for all.
# Each load's line, the summaries jq makes of the report, parallel's exit
# status and every image are checked.
#
#   production_line.sh KXSIM KXLOADER SOURCE_DIR
# Exit status 0 passed, 1 failed, 77 skipped (no parallel, jq, ser2net or
# /usr/bin/python3).
set -u
kxsim=$(realpath "$1")
kxloader=$(realpath "$2")
source_dir=$(realpath "$3")
e2e_name=production_line
. "$(dirname "$0")/e2e_lib.sh"
for tool in parallel jq ser2net; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is not installed"
cd "$tmp" || fail "no temporary directory"

"$source_dir/scripts/make-firmware" --size 4096 fw.hex >/dev/null || fail "make-firmware failed"
sum=$(firmware_checksum fw.hex)
mkdir -p bin
ln -s "$kxloader" bin/kxloader
PATH=$tmp/bin:$PATH

# The recipes' command, the same for local ports and stations: LIST holds
# one port a line. parallel's exit status (the loads that failed) in $failed.
load_all() {
    rm -rf runs report.jsonl
    mkdir -p runs
    timeout 120 parallel --jobs 0 --joblog runs/joblog \
        'mkdir -p runs/{#} && kxloader --batch --com1={} --state-dir=runs/{#} --report=report.jsonl --expect-checksum='"$sum"' -c1 -r115200 fw.hex >runs/{#}/log 2>&1' \
        :::: "$1"
    failed=$?
}

fast="baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
sims=""
new_sim() {  # new_sim NAME [SETTINGS]: a kxsim; its pty in $line
    start_bg "$1.sim.out" "$1.sim.err" timeout 170 "$kxsim" --once --image="img-$1" \
        --log="$1.sim.log" "--settings=$fast${2:+,$2}"
    sims="$sims $1:$bg_pid"
    first_line "$1.sim.out" "$bg_pid"
}

# --- 1. local ports --------------------------------------------------------------
: >ports.txt
for name in a b c; do
    if [ "$name" = c ]; then new_sim "$name" reject_chksum=query; else new_sim "$name"; fi
    echo "$line" >>ports.txt
done
load_all ports.txt
[ "$failed" -eq 1 ] || fail "parallel: $failed load(s) failed, not 1"
[ "$(wc -l <report.jsonl)" -eq 3 ] || fail "report.jsonl: not 3 lines"

# One line per load, each port's own, whatever order they ended in.
jq -r '[.device, .outcome, .exit_status, .checksum // "-", .message] | @tsv' report.jsonl |
    sort >table.txt
tab=$(printf '\t')
{
    sed -n 1p ports.txt | sed "s/\$/${tab}complete${tab}0${tab}$sum${tab}Done!/"
    sed -n 2p ports.txt | sed "s/\$/${tab}complete${tab}0${tab}$sum${tab}Done!/"
    sed -n 3p ports.txt |
        sed "s/\$/${tab}failed${tab}3${tab}-${tab}No checksum reported, expected $sum/"
} | sort >want.txt
diff want.txt table.txt || fail "the report's table differs"
for n in 1 2 3; do
    [ -f "runs/$n/hvld.rec" ] || fail "runs/$n has no hvld.rec"
done

# --- 2. stations over the network -----------------------------------------------
: >stations.txt
for station in 1 2; do
    ptys=""
    for fixture in 1 2; do
        new_sim "s$station-$fixture"
        ptys="$ptys $line"
    done
    # shellcheck disable=SC2086 # one argument per pty
    start_ser2net "station$station" "127.0.0.$station" $ptys
    for port in $ser2net_ports; do
        echo "rfc2217://127.0.0.$station:$port" >>stations.txt
    done
done
load_all stations.txt
[ "$failed" -eq 0 ] || fail "parallel over the network: $failed load(s) failed"
jq -r '(.device | split("/")[2] | sub(":[0-9]+$"; "")) + " " + .outcome' report.jsonl |
    sort | uniq -c | sed 's/^ *//' >stations-summary.txt
printf '2 127.0.0.1 complete\n2 127.0.0.2 complete\n' >want.txt
diff want.txt stations-summary.txt || fail "the stations' summary differs"
jq -r .device report.jsonl | sort >devices.txt
sort stations.txt | diff - devices.txt || fail "the report's devices are not the stations' ports"

# Every receiver: a complete load holds the file.
for entry in $sims; do
    wait_end "${entry#*:}" 60
    check_image fw.hex "img-${entry%%:*}"
done
echo "PASS ($e2e_name): 3 local ports with GNU parallel, 2 stations of 2 over ser2net, one report each"
