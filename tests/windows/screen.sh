#!/usr/bin/env bash
# kxloader.exe's screen under Wine, in tmux (80x25): Wine's console shows
# the program's console buffer in the terminal it runs in, so no display is
# needed. The main menu, the arrow keys and Enter into a load from kxsim on a
# pty mapped as COM5, the loader screen, a key at the end and the last
# message left in the terminal; ESC while the receiver is awaited (status
# 2); Ctrl+C in the main menu (status 130).
#   screen.sh KXLOADER_EXE KXSIM SOURCE_DIR TEMPLATE
set -u
exe=$(realpath "$1")
kxsim=$2
src=$(realpath "$3")
template=$4
e2e_name="windows screen"
. "$src/tests/e2e/e2e_lib.sh"
. "$src/tests/windows/wine_lib.sh"
command -v tmux >/dev/null || fail "tmux is needed to show the screen"
[ -f "$exe" ] || fail "no $exe (scripts/build-windows builds it)"

socket="kxloader-wine-$$"
prefix=$tmp/prefix
new_prefix "$template" "$prefix" || fail "no prefix"
trap 'tmux -L "$socket" kill-server 2>/dev/null; end_wine "$prefix"; e2e_cleanup' EXIT
"$src/scripts/make-firmware" --size 2048 "$tmp/fw.hex" >/dev/null || fail "make-firmware failed"

# selected TEXT: TEXT is drawn on the blue of the menu's selected item.
selected() {
    tmux -L "$socket" capture-pane -p -e -N -t kx >"$tmp/selected.pane"
    [ "$(/usr/bin/python3 "$src/tests/windows/cells.py" find "$tmp/selected.pane" "$1")" = "15 1" ]
}
start_tmux
# session ARGS...: a fresh pane runs kxloader.exe with ARGS in $tmp, then
# says how it ended and whether the terminal is itself again.
session() {
    tmux -L "$socket" kill-session -t kx 2>/dev/null
    tmux -L "$socket" new-session -d -s kx -x 80 -y 25 \
        "cd '$tmp' && WINEPREFIX='$prefix' '$wine' '$exe' $*; s=\$?; echo \"EXIT=\$s\"; stty -a | grep -q ' icanon' && echo TERMINAL=sane; sleep 60"
}

# The main menu (no -c or -r): Down to the load, Enter, a load from kxsim.
start_sim_pty "baud=9600,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20"
map_port "$prefix" COM5 "$pty"
start_wine "$prefix"
session "'--com1=\\\\.\\COM5' fw.hex"
wait_for "PROGRAM LOADER MAIN MENU"
wait_for "S) Port (S)etup"
selected "S) Port (S)etup" || fail "the menu's first item is not the selected one"
keys Down
for _ in $(seq 50); do selected "L) Start (L)oading" && break; sleep 0.1; done
selected "L) Start (L)oading" || fail "Down did not move the selection to the load"
keys Enter
wait_for "LOADING MEMORY:"
wait_for "Type any key to exit." 600
pane | grep -qF "100.0%" || fail "the tape did not reach 100.0%"
pane | grep -qF "Press ESC to exit" || fail "no \"Press ESC to exit\""
keys x
wait_for "EXIT="
pane | grep -qF "Done!" || fail "the last message did not stay in the terminal"
pane | grep -qF "EXIT=0" || fail "exit status $(pane | grep EXIT=), expected 0"
wait_for "TERMINAL=sane" 50
wait_end "$sim_pid" 60
check_image "$tmp/fw.hex" "$tmp/img"
[ -f "$tmp/kxld.rec" ] || fail "no kxld.rec"
echo "the screen went through the menu and the load"

# ESC while the receiver is awaited: a pty nobody answers.
start_silent_pty 120
end_wine "$prefix"
map_port "$prefix" COM5 "$line"  # read when Wine starts again
start_wine "$prefix"
session "'--com1=\\\\.\\COM5' -c1 -r115200 fw.hex"
wait_for "Please wait for searching baudrate of the receiver..."
keys Escape
wait_for "EXIT="
pane | grep -qF "EXIT=2" || fail "ESC: $(pane | grep EXIT=), expected EXIT=2"
wait_for "TERMINAL=sane" 50
echo "ESC ended the search with status 2"

# Ctrl+C in the main menu: the console's event, the orderly exit, 128 + SIGINT.
session "--sim fw.hex"
wait_for "PROGRAM LOADER MAIN MENU"
keys C-c
wait_for "EXIT="
pane | grep -qF "EXIT=130" || fail "Ctrl+C: $(pane | grep EXIT=), expected EXIT=130"
wait_for "TERMINAL=sane" 50
echo "PASS ($e2e_name): menu, arrows, Enter, a load, ESC (2) and Ctrl+C (130) on the console"
