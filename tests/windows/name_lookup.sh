#!/usr/bin/env bash
# kxloader.exe under Wine with a network port whose name no DNS server
# answers (Wine asks the host's resolver, which reads resolv.conf in the
# namespace of tests/e2e/silent_dns.sh): it ends within its connect time-out,
# and at once on Ctrl+C, in the console of a tmux pane.
#   name_lookup.sh KXLOADER_EXE SOURCE_DIR TEMPLATE
set -u
exe=$(realpath "$1")
src=$(realpath "$2")
template=$3
e2e_name="windows name_lookup"
. "$src/tests/e2e/e2e_lib.sh"
. "$src/tests/e2e/silent_dns.sh"
. "$src/tests/windows/wine_lib.sh"
[ -f "$exe" ] || fail "no $exe (scripts/build-windows builds it)"
command -v tmux >/dev/null || fail "tmux is needed for the console"
no_dns_setup

socket="kxloader-wine-$$"
prefix=$tmp/prefix
new_prefix "$template" "$prefix" || fail "no prefix"
trap 'tmux -L "$socket" kill-server 2>/dev/null; stop_dns; end_wine "$prefix"; e2e_cleanup' EXIT
"$src/scripts/make-firmware" --size 2048 "$tmp/fw.hex" >/dev/null || fail "make-firmware failed"
start_wine "$prefix"
cd "$tmp" || exit 1
args=(--batch --com1=rfc2217://never.example:3000 -c1 -r115200 fw.hex)

# By itself: within the connect time-out (5 s), not the resolver's minutes
# (the bound leaves room for a busy host and Wine's start).
start=$(date +%s)
timeout 120 "$tmp/without_dns" env WINEPREFIX="$prefix" "$wine" "$exe" "${args[@]}" \
    >loader.raw 2>loader.eraw
status=$?
took=$(($(date +%s) - start))
[ "$status" -eq 70 ] && skip "cannot set up the namespace (ip, mount)"
[ -e dns.asked ] || fail "kxloader.exe never asked for never.example"
stop_dns
tr -d '\r' <loader.eraw >loader.err
[ "$status" -eq 1 ] || fail "kxloader.exe exited $status, not 1"
[ "$took" -le 20 ] || fail "kxloader.exe took $took s"
grep -qF "kxloader: COM1: rfc2217://never.example:3000: cannot find never.example: no answer within 5 s" \
    loader.err || fail "no message of the lookup"
echo "the lookup ended by the time-out in $took s"

# Ctrl+C while the server has been asked: the console's event ends the wait
# through the orderly exit (which alone writes the report's line), well
# before the time-out.
report=$(win_path "$tmp/report.jsonl")
tmux -L "$socket" -f /dev/null new-session -d -s kx -x 80 -y 25 \
    "cd '$tmp' && '$tmp/without_dns' env WINEPREFIX='$prefix' '$wine' '$exe' '--report=$report' ${args[*]}; echo \"EXIT=\$?\"; sleep 60"
wait_dns_asked || fail "kxloader.exe never asked for never.example"
start=$(date +%s%N)
tmux -L "$socket" send-keys -t kx C-c
for _ in $(seq 600); do
    tmux -L "$socket" capture-pane -p -t kx | grep -q "EXIT=" && break
    sleep 0.01
done
took=$((($(date +%s%N) - start) / 1000000))
screen=$(tmux -L "$socket" capture-pane -p -J -t kx)
grep -qF "EXIT=130" <<<"$screen" || fail "Ctrl+C: $(grep EXIT= <<<"$screen"), expected EXIT=130"
grep -qF "Ended by SIGINT" report.jsonl 2>/dev/null || fail "Ctrl+C: no report line of the orderly exit"
[ "$took" -le 2500 ] || fail "$took ms from Ctrl+C to the end"
echo "PASS ($e2e_name): the lookup ended by the time-out, and by Ctrl+C in $took ms"
