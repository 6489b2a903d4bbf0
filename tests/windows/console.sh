#!/usr/bin/env bash
# kxloader.exe's console under Wine in tmux, side by side with the Linux
# build in the same tmux: the cells of the main menu, the end of a load and
# a fatal end's screen in the same characters and colours; after every
# ending (a load's end, ESC, Q, Ctrl+C in the menu and in a load, Ctrl+Break,
# a fatal end) the cursor shown, the lines after the program in the
# terminal's own colours and the last lines whole; a console under 80x25
# takes Q and ESC, and one of 60x25 shows its size message whole. Where
# Wine's console itself differs from a Windows console (console_probe.exe
# shows each), the test says so.
#   console.sh KXLOADER_EXE KXLOADER KXSIM SOURCE_DIR TEMPLATE CONSOLE_PROBE_EXE
set -u
exe=$(realpath "$1")
linux=$(realpath "$2")
kxsim=$3
src=$(realpath "$4")
template=$5
probe=$(realpath "$6")
e2e_name="windows console"
. "$src/tests/e2e/e2e_lib.sh"
. "$src/tests/windows/wine_lib.sh"
[ -f "$exe" ] || fail "no $exe (scripts/build-windows builds it)"
cells() { /usr/bin/python3 "$src/tests/windows/cells.py" "$@"; }

socket="kxloader-console-$$"
prefix=$tmp/prefix
new_prefix "$template" "$prefix" || fail "no prefix"
trap 'tmux -L "$socket" kill-server 2>/dev/null; end_wine "$prefix"; e2e_cleanup' EXIT
"$src/scripts/make-firmware" --size 2048 "$tmp/fw.hex" >/dev/null || fail "make-firmware failed"
# The Linux build draws through a terminal type without "background colour
# erase": with it the terminal library clears blank runs, and tmux keeps no
# colour for cleared cells, so the pane would not show the blue it shows.
infocmp -x xterm-256color | sed 's/\bbce,//; s/^xterm-256color|/kxtest-nobce|/' >"$tmp/terminfo.src"
tic -x -o "$tmp/terminfo" "$tmp/terminfo.src" || fail "tic failed"

start_tmux
# run WHERE COLUMNS ARGS...: a fresh pane of COLUMNS x 25 runs kxloader with
# ARGS in $tmp, on Windows (under Wine) or on Linux, after a line of the
# shell's; then the exit status and a line of the shell's, each in the
# terminal's own colours.
run() {
    where=$1
    pane_context="$where, $ending"
    local columns=$2 program
    shift 2
    if [ "$where" = windows ]; then
        program="WINEPREFIX='$prefix' '$wine' '$exe'"
    else
        program="TERMINFO='$tmp/terminfo' TERM=kxtest-nobce '$linux'"
    fi
    tmux -L "$socket" kill-session -t kx 2>/dev/null
    tmux -L "$socket" new-session -d -s kx -x "$columns" -y 25 \
        "cd '$tmp' && echo 'the shell before'; $program $*; echo \"EXIT=\$?\"; echo 'the shell after'; sleep 120"
}
# snapshot FILE: the pane with its colours.
snapshot() { tmux -L "$socket" capture-pane -p -e -N -t kx >"$1"; }
# ended STATUS TEXT...: the program ended with STATUS, TEXT is on whole lines
# of the pane, the cursor is shown and the shell's line after it is in the
# terminal's own colours.
ended() {
    local status=$1 text row
    shift
    wait_for "the shell after"
    pane | grep -qx "EXIT=$status" || fail "$where $ending: $(pane | grep EXIT=), expected $status"
    for text in "$@"; do
        pane | grep -qxF -- "$text" || fail "$where $ending: no whole line \"$text\": $(pane | grep -v '^$')"
    done
    [ "$(tmux -L "$socket" display -p -t kx '#{cursor_flag}')" = 1 ] ||
        fail "$where $ending: the cursor is hidden after the program"
    snapshot "$tmp/after"
    row=$(pane | grep -nx 'the shell after' | cut -d: -f1)
    [ "$(cells at "$tmp/after" "$row" 1)" = "t 7 0" ] ||
        fail "$where $ending: the shell's line after it is in $(cells at "$tmp/after" "$row" 1)"
}
# compare NAME: the Windows and the Linux snapshot of a screen show the same
# cells (a blank's foreground aside, blinking cells by their background).
compare() {
    cells diff "$tmp/linux.$1" "$tmp/windows.$1" >"$tmp/$1.diff" ||
        fail "$1: the cells under Wine differ from Linux's: $(head -n 20 "$tmp/$1.diff")"
}

# A pty nobody answers, on COM5: the receiver is awaited for ever.
start_silent_pty 600
silent=$line
map_port "$prefix" COM5 "$silent"
start_wine "$prefix"
load="--sim=baud=115200,mode=boot,erase_ms=100,chksum_ms=100 -c1 -r115200 fw.hex"
flash="The receiver's flash holds an incomplete program; a new load is needed."

for where in linux windows; do
    if [ "$where" = windows ]; then port="'--com1=\\\\.\\COM5'"; else port="--com1=$silent"; fi
    ending="main menu and Q"
    run "$where" 80 --sim fw.hex
    wait_for "C) Application (C)hecksum"
    sleep 0.5
    snapshot "$tmp/$where.menu"
    keys Q
    ended 0
    ending="a load's end"
    run "$where" 80 "$load"
    wait_for "Type any key to exit." 600
    sleep 0.5
    snapshot "$tmp/$where.load"
    keys x
    ended 0 "Done!"
    ending="ESC while the receiver is awaited"
    run "$where" 80 "$port" -c1 -r115200 fw.hex
    wait_for "Please wait for searching baudrate of the receiver..."
    keys Escape
    ended 2
    ending="Ctrl+C in the main menu"
    run "$where" 80 --sim fw.hex
    wait_for "C) Application (C)hecksum"
    keys C-c
    ended 130
    ending="Ctrl+C during a load"
    run "$where" 80 "--sim=baud=115200,mode=boot,erase_ms=30000 -c1 -r115200 fw.hex"
    wait_for "Receiver is erasing"
    keys C-c
    ended 130 "$flash"
    ending="a fatal end (a file that cannot be opened)"
    run "$where" 80 --sim -c1 -r115200 missing.hex
    wait_for "Can't open"
    sleep 0.5
    snapshot "$tmp/$where.fatal"
    keys Enter
    ended 1
    ending="Q in a console of 79x25"
    run "$where" 79 --sim fw.hex
    wait_for "needs a"
    sleep 1  # the menu is drawn behind the message, then reads keys
    keys Q
    ended 0
    ending="Q in a console of 60x25"
    run "$where" 60 --sim fw.hex
    wait_for "60x25)"
    # The message in the window's width: its start and the size at its end.
    pane | grep -q "needs a" || fail "$where $ending: the size message is cut: $(pane | grep -v '^$')"
    sleep 1
    keys Q
    ended 0
    ending="ESC in a console of 79x25"
    run "$where" 79 "$port" -c1 -r115200 fw.hex
    wait_for "needs a"
    sleep 1
    keys Escape
    ended 2
    echo "$where: every ending leaves the cursor shown and the terminal's colours"
done
# Ctrl+C and Ctrl+Break as the console's events, sent by console_probe.exe
# to the console kxloader.exe shares with it. Wine delivers Ctrl+C; should it
# not deliver Ctrl+Break, the test says so (kxloader takes both alike).
where=windows
for event in c break; do
    ending="the console's Ctrl+$event event in the main menu"
    tmux -L "$socket" kill-session -t kx 2>/dev/null
    tmux -L "$socket" new-session -d -s kx -x 80 -y 25 \
        "cd '$tmp' && echo 'the shell before'; WINEPREFIX='$prefix' '$wine' '$probe' event $event 5000 '$(win_path "$exe")' --sim fw.hex; echo \"EXIT=\$?\"; echo 'the shell after'; sleep 120"
    wait_for "C) Application (C)hecksum"
    if [ "$event" = break ]; then
        sleep 6
        if ! pane | grep -q "EXIT="; then
            echo "Wine: the console's Ctrl+Break event does not reach its processes"
            keys Q
            ended 0
            continue
        fi
    fi
    ended 130
done
for screen in menu load fatal; do compare "$screen"; done
echo "the main menu, a load's end and a fatal end show Linux's cells"

# What Wine's console does that a Windows console does not, each shown by the
# smallest program: the standard output handle follows the active buffer
# (kxloader opens CONOUT$ instead), light grey on a colour loses its colour
# (kxloader draws such runs after a plain cell), the window's size never
# follows the terminal's (so a resize is not seen, and not drawn).
probe_run() {  # probe_run COLUMNS ARGS...: console_probe.exe in a fresh pane
    local columns=$1
    shift
    tmux -L "$socket" kill-session -t kx 2>/dev/null
    tmux -L "$socket" new-session -d -s kx -x "$columns" -y 25 \
        "cd '$tmp' && echo 'the shell before'; WINEPREFIX='$prefix' '$wine' '$probe' $*; echo \"EXIT=\$?\"; sleep 120"
}
probe_run 80 std-handle
wait_for "EXIT=0"
pane | grep -qx "cursor 0" && echo "Wine: the standard output handle follows the active buffer (cursor 0)"
probe_run 80 conout
wait_for "EXIT=0"
pane | grep -qx "cursor 1" || fail "the probe's own buffer through CONOUT\$: $(pane | grep cursor)"
pane | grep -qx "the shell before" ||
    echo "Wine: the terminal's lines from before the program are cleared when a buffer is made active"
probe_run 80 colours
wait_for "YYgg"
snapshot "$tmp/probe.colours"
[ "$(cells at "$tmp/probe.colours" 1 3)" = "g 7 1" ] ||
    echo "Wine: light grey on blue after yellow on blue is drawn as $(cells at "$tmp/probe.colours" 1 3) (character fg bg)"
probe_run 79 size
wait_for "window 79x25"
tmux -L "$socket" resize-window -t kx -x 80 -y 25
sleep 3
if pane | grep -q "window 80x25"; then
    # The console follows the terminal: then kxloader must draw its screen.
    where=windows
    run windows 79 --sim fw.hex
    wait_for "needs a"
    tmux -L "$socket" resize-window -t kx -x 80 -y 25
    wait_for "C) Application (C)hecksum"
    echo "a resize to 80x25 redraws the screen"
else
    echo "Wine: the console's window stays 79x25 when the terminal grows (no resize to draw)"
fi
echo "PASS ($e2e_name): the screens' cells, every ending, a small console"
