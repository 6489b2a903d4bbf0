#!/usr/bin/env bash
# End to end: the real kxloader drawn in a terminal (tmux, 80x25): the main
# menu, "L" into a simulated load, the loader screen, a key at the end, and
# the closing message left in the normal terminal.
# Usage: terminal_test.sh KXLOADER SOURCE_DIR
set -u
kx=$1
src=$2
# Without tmux the test cannot draw a terminal: it skips (77), naming it.
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
dir=$(mktemp -d)
socket="kxloader-test-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
"$src/scripts/make-firmware" --size 2048 fw.hex >/dev/null || exit 1

screen() { tmux -L "$socket" capture-pane -p -t kx; }
wait_for() {  # wait_for TEXT: up to 20 s
    for _ in $(seq 1 200); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    echo "FAIL: \"$1\" did not appear; the screen:"
    screen | sed 's/^/  | /'
    exit 1
}

# No -c/-r: the main menu. The shell stays, so the normal terminal can be read.
tmux -L "$socket" -f /dev/null new-session -d -s kx -x 80 -y 25 \
    "cd '$dir' && '$kx' --sim=baud=115200,mode=boot,erase_ms=100,chksum_ms=100 fw.hex; echo \"EXIT=\$?\"; sleep 60"
wait_for "PROGRAM LOADER MAIN MENU"
wait_for "L) Start (L)oading"
tmux -L "$socket" send-keys -t kx L
wait_for "LOADING MEMORY:"
wait_for "Type any key to exit."
screen | grep -qF "100.0%" || { echo "FAIL: the tape did not reach 100.0%"; screen; exit 1; }
screen | grep -qF "Press ESC to exit" || { echo "FAIL: no loader screen"; screen; exit 1; }
tmux -L "$socket" send-keys -t kx Enter
wait_for "EXIT="
screen | grep -qF "Done!" || { echo "FAIL: no closing message"; screen; exit 1; }
screen | grep -qF "EXIT=0" || { echo "FAIL: exit status"; screen; exit 1; }
[ -f kxld.rec ] || { echo "FAIL: no kxld.rec"; exit 1; }
tmux -L "$socket" kill-session -t kx

# The checksum query on its own: the checksum menu's box while it runs, the
# value left in the normal terminal, and the report's message from a run
# drawn on the screen.
tmux -L "$socket" -f /dev/null new-session -d -s kx -x 80 -y 25 \
    "cd '$dir' && '$kx' --sim=baud=115200,mode=boot,chksum_ms=100 --query-checksum --expect-checksum=0 --report=r.jsonl -c1 -r115200; echo \"EXIT=\$?\"; sleep 60"
wait_for "QUERY APPLICATION CHECKSUM MENU"
wait_for "Application Checksum:"
wait_for "EXIT="
screen | grep -qF "Application Checksum: 0000" || { echo "FAIL: no checksum left"; screen; exit 1; }
screen | grep -qF "EXIT=0" || { echo "FAIL: exit status"; screen; exit 1; }
grep -qF '"message":"Application Checksum: 0000"' r.jsonl || { echo "FAIL: report: $(cat r.jsonl)"; exit 1; }
echo "the terminal run went through the menu and the load, and the checksum query"
