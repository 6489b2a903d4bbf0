#!/bin/sh
# End to end: network port names looked up through a DNS server that never
# answers (in a mount and network namespace of their own, where resolv.conf
# names a local server that reads and says nothing; the resolver would wait
# for minutes). kxloader ends within its connect time-out, or at once on a
# signal; kxsim ends on its own too.
#   name_lookup.sh KXSIM KXLOADER SOURCE_DIR
set -u
e2e_name=name_lookup
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/silent_dns.sh"
kxsim=$1
kxloader=$2
source_dir=$3
cd "$tmp" || exit 1
"$source_dir/scripts/make-firmware" --size 2048 fw.hex >/dev/null || exit 1
no_dns_setup

# kxloader ends by itself within its connect time-out (5 s), not the
# resolver's minutes (the bound leaves room for a busy host).
start=$(date +%s)
(without_dns "$kxloader" --batch --com1=rfc2217://never.example:3000 -c1 -r115200 fw.hex) \
    >loader.out 2>loader.err
status=$?
took=$(($(date +%s) - start))
stop_dns
[ "$status" -eq 70 ] && skip "cannot set up the namespace (ip, mount)"
[ "$status" -eq 1 ] || fail "kxloader exited $status, not 1"
[ "$took" -le 15 ] || fail "kxloader took $took s"
grep -qF "kxloader: COM1: rfc2217://never.example:3000: cannot find never.example: no answer within 5 s" \
    loader.err || fail "no message of the lookup"

# A signal during the lookup (the server has been asked) ends it at once,
# through the orderly exit (its report line is written, which the fallback
# kill would not do): well before the time-out's 5 s.
(without_dns "$kxloader" --batch --com1=rfc2217://never.example:3000 --report=report.jsonl \
    -c1 -r115200 fw.hex) \
    >loader.out 2>loader.err &
pid=$!
wait_dns_asked || fail "kxloader never asked for never.example"
start=$(date +%s%N)
kill -TERM "$pid"
wait_end "$pid" 60
took=$((($(date +%s%N) - start) / 1000000))
stop_dns
[ "$end_status" -eq 143 ] || fail "kxloader ended by SIGTERM exited $end_status, not 143"
[ "$took" -le 2500 ] || fail "$took ms from SIGTERM to the end"
grep -qF "Ended by SIGTERM" report.jsonl 2>/dev/null || fail "SIGTERM: no report line of the orderly exit"

# kxsim, asked to listen on such a name, ends by itself too.
start=$(date +%s)
(without_dns "$kxsim" --rfc2217=never.example:0) >sim.out 2>sim.err
status=$?
took=$(($(date +%s) - start))
stop_dns
[ "$status" -eq 1 ] || fail "kxsim exited $status, not 1"
[ "$took" -le 15 ] || fail "kxsim took $took s"
grep -qF "cannot find never.example: no answer in time" sim.err || fail "no message from kxsim"
echo "PASS (name_lookup): lookups that never end are ended, by the time-out or a signal"
