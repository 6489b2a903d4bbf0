#!/usr/bin/env bash
# End to end: the real kxloader drawn in a terminal (tmux, 80x25): the main
# menu, "L" into a simulated load, the loader screen, a key at the end, and
# the closing message left in the normal terminal; Q in the main menu and its
# run report; the menu's selection on a terminal without colours; a terminal
# type it cannot
# use; the reasons of a fatal end told after the screen; a signal while the
# program is blocked in a connect.
# Usage: terminal_test.sh KXLOADER SOURCE_DIR
set -u
kx=$1
src=$2
# Without tmux the test cannot draw a terminal: it skips (77), naming it.
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
dir=$(mktemp -d)
socket="kxloader-test-$$"
server_pid=""
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
"$src/scripts/make-firmware" --size 2048 fw.hex >/dev/null || exit 1

# The pane looked at: the session kx, or the one named by $pane.
screen() { tmux -L "$socket" capture-pane -p -J -t "${pane:-kx}"; }
wait_for() {  # wait_for TEXT: up to 60 s, a bound on a hang only
    for _ in $(seq 1 600); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    echo "FAIL: \"$1\" did not appear; the screen:"
    screen | sed 's/^/  | /'
    exit 1
}
expect() {  # expect TEXT: on the screen now
    screen | grep -qF -- "$1" && return 0
    echo "FAIL: no \"$1\"; the screen:"
    screen | sed 's/^/  | /'
    exit 1
}
# An idle session holds the server: killing the last session ends it, and a
# new session started at that moment finds it gone ("server exited
# unexpectedly").
tmux -L "$socket" -f /dev/null new-session -d -s hold "sleep 3600" || exit 1

# session COMMAND: a fresh pane runs COMMAND in $dir, then says how it ended;
# the shell stays, so the normal terminal can be read.
session() {
    tmux -L "$socket" kill-session -t kx 2>/dev/null
    tmux -L "$socket" new-session -d -s kx -x 80 -y 25 \
        "cd '$dir' && $1; s=\$?; date +%s%N >'$dir/ended'; echo \"EXIT=\$s\"; stty -a | grep -q ' icanon' && echo TERMINAL=sane; sleep 60"
}

# The checksum query on its own: the checksum menu's box while it runs, the
# value left in the normal terminal, and the report's message from a run
# drawn on the screen. It waits out the loader's 9.9 s for a reply after the
# calculation's ACK, so it runs in a session of its own (kq, in a directory
# of its own) beside the runs below, and its end is looked at after them.
mkdir query
tmux -L "$socket" new-session -d -s kq -x 80 -y 25 \
    "cd '$dir/query' && '$kx' --sim=baud=115200,mode=boot,chksum_ms=100 --query-checksum --expect-checksum=0 --report=r.jsonl -c1 -r115200; echo \"EXIT=\$?\"; sleep 60"
pane=kq wait_for "QUERY APPLICATION CHECKSUM MENU"

# No -c/-r: the main menu, at the port and rate of "kxld.rec" (so the search
# finds the receiver at once, and the load runs at 115200).
printf '1 115200 \377' >kxld.rec
session "'$kx' --sim=baud=115200,mode=boot,erase_ms=100,chksum_ms=100 fw.hex"
wait_for "PROGRAM LOADER MAIN MENU"
wait_for "L) Start (L)oading"
tmux -L "$socket" send-keys -t kx L
wait_for "LOADING MEMORY:"
wait_for "Type any key to exit."
expect "100.0%"
expect "Press ESC to exit"
tmux -L "$socket" send-keys -t kx Enter
wait_for "EXIT="
expect "Done!"
expect "EXIT=0"
echo "the terminal run went through the menu and the load"

# Q in the main menu: status 0, and a report that does not count the run as
# a complete load. Without "kxld.rec" the defaults (COM1, 9600, where the
# receiver is found at once) are used and written to it.
rm -f kxld.rec
session "'$kx' --sim=baud=9600,mode=boot --report=quit.jsonl fw.hex"
wait_for "PROGRAM LOADER MAIN MENU"
tmux -L "$socket" send-keys -t kx Q
wait_for "EXIT="
expect "EXIT=0"
grep -qF '"outcome":"aborted","exit_status":0,"message":"Quit in the main menu; nothing was loaded"' \
    quit.jsonl || { echo "FAIL: report after Q: $(cat quit.jsonl)"; exit 1; }
grep -qF '"records":0' quit.jsonl || { echo "FAIL: report after Q: $(cat quit.jsonl)"; exit 1; }
[ "$(cat kxld.rec 2>/dev/null)" = "$(printf '1 9600 \377')" ] || { echo "FAIL: kxld.rec: $(cat kxld.rec)"; exit 1; }
echo "Q in the main menu is reported as aborted"

# A terminal without colours (vt100): the selected menu item is the one not
# drawn reversed among the reversed items, and Down moves that.
# drawn_as TEXT: the attributes TEXT is drawn with, as tmux gives them.
drawn_as() {
    tmux -L "$socket" capture-pane -p -e -t kx | grep -o $'\e\[[0-9;]*m'"$1" | head -n 1 |
        sed 's/^.\[\([0-9;]*\)m.*/\1/'
}
selection() {  # selection SELECTED OTHER: SELECTED plain bold, OTHER bold and reversed
    for _ in $(seq 50); do
        [ "$(drawn_as "$1")" = 1 ] && [ "$(drawn_as "$2")" = "1;7" ] && return 0
        sleep 0.1
    done
    echo "FAIL: with $terminal \"$1\" is drawn with '$(drawn_as "$1")', \"$2\" with '$(drawn_as "$2")'"
    exit 1
}
# NO_COLOR on a colour terminal asks for the same.
for terminal in "TERM=vt100" "TERM=xterm NO_COLOR=1"; do
    session "$terminal '$kx' --sim fw.hex"
    wait_for "PROGRAM LOADER MAIN MENU"
    selection "S) Port (S)etup" "L) Start (L)oading"
    tmux -L "$socket" send-keys -t kx Down
    selection "L) Start (L)oading" "S) Port (S)etup"
    tmux -L "$socket" send-keys -t kx Q
    wait_for "EXIT="
done
echo "the selection stays visible without colours"

# A terminal type the screen cannot be drawn in: refused before anything is
# opened or written.
mkdir unknown
session "cd unknown && TERM=nosuchterm '$kx' --sim -c1 -r115200 ../fw.hex"
wait_for "EXIT="
expect "kxloader: cannot use terminal type 'nosuchterm': not in the terminal database; use --batch to run without a screen"
expect "EXIT=1"
[ -z "$(ls unknown)" ] || { echo "FAIL: files written: $(ls unknown)"; exit 1; }
echo "an unknown terminal type is refused"

# A fatal end clears the screen: its reasons follow on standard error.
session "'$kx' --com1=/nonexistent/tty -c1 -r115200 fw.hex"
wait_for "Error initializing COM: Port"
tmux -L "$socket" send-keys -t kx Enter
wait_for "EXIT="
expect "kxloader: COM1: /nonexistent/tty: No such file or directory"
expect "kxloader: Error initializing COM: Port"
expect "EXIT=1"
# ... with their indentation, and without the key prompt, which no longer applies.
session "'$kx' --sim=bad_crc=PRT -c1 -r115200 fw.hex"
wait_for "Type any key to exit!"
tmux -L "$socket" send-keys -t kx Enter
wait_for "EXIT="
expect "kxloader: ->>> Incorrect reply from receiver <<<-"
expect "kxloader:  Make sure there is no activity on that port"
if screen | grep -qF "kxloader: Type any key"; then
    echo "FAIL: a key prompt told after the end"
    screen | sed 's/^/  | /'
    exit 1
fi
echo "the reasons of a fatal end outlive the screen"

# Blocked in a network port's negotiation (a server that accepts and says
# nothing) while the screen is up, choosing COM2 in the port setup menu:
# SIGTERM ends the program at once, not when the negotiation's 5 s are out,
# and the terminal is itself again.
python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
    print("accepted", flush=True)
' >port.txt &
server_pid=$!
for _ in $(seq 600); do [ -s port.txt ] && break; sleep 0.1; done
port=$(head -n 1 port.txt)
[ -n "$port" ] || { echo "FAIL: the silent server did not start"; exit 1; }
rm -f kxld.rec
session "sh -c 'echo \$\$ >kx.pid; exec \"$kx\" --sim=baud=9600 --com2=rfc2217://127.0.0.1:$port fw.hex'"
wait_for "PROGRAM LOADER MAIN MENU"
tmux -L "$socket" send-keys -t kx S
wait_for "PORT SETUP MENU"
tmux -L "$socket" send-keys -t kx P
wait_for "PC SERIAL PORT SELECTION"
tmux -L "$socket" send-keys -t kx 2
for _ in $(seq 600); do [ "$(wc -l <port.txt)" -ge 2 ] && break; sleep 0.1; done
[ "$(wc -l <port.txt)" -ge 2 ] || { echo "FAIL: kxloader never connected to COM2"; exit 1; }
start=$(date +%s%N)
kill -TERM "$(cat kx.pid)"
wait_for "EXIT="
took=$((($(cat ended) - start) / 1000000))
expect "EXIT=143"
wait_for "TERMINAL=sane"
# Well inside the 5 s, whatever else this host is busy with: a signal that
# the wait missed would be acted on only once they are out.
[ "$took" -le 2500 ] || { echo "FAIL: $took ms from the signal to the end"; exit 1; }
echo "a signal during a blocked connect ends the program in $took ms, the terminal restored"

# ESC, then SIGTERM, while the records go out: the normal terminal keeps the
# closing lines, and the last says what the receiver's flash holds.
"$src/scripts/make-firmware" --size 262144 big.hex >/dev/null || exit 1
flash_line="The receiver's flash holds an incomplete program; a new load is needed."
for how in esc term; do
    tmux -L "$socket" kill-session -t kx 2>/dev/null
    rm -f pid
    tmux -L "$socket" -f /dev/null new-session -d -s kx -x 80 -y 25 \
        "cd '$dir' && sh -c 'echo \$\$ >pid; exec \"\$0\" \"\$@\"' '$kx' --sim=baud=115200,mode=boot,erase_ms=100 -c1 -r115200 big.hex; echo \"EXIT=\$?\"; sleep 60"
    wait_for "LOADING MEMORY:"
    wait_for "0%"
    if [ "$how" = esc ]; then
        tmux -L "$socket" send-keys -t kx Escape
        want="EXIT=2"
    else
        kill -TERM "$(cat pid)"
        want="EXIT=143"
    fi
    wait_for "EXIT="
    screen | grep -qF "$want" || { echo "FAIL ($how): not $want"; screen; exit 1; }
    screen | grep -qF "$flash_line" || { echo "FAIL ($how): no word of the flash"; screen; exit 1; }
done

# A terminal smaller than the screen says so, its size in full even where
# the line is narrower than the message; made large enough during the load,
# it shows the screen, and ESC still ends the program with the terminal sane.
tmux -L "$socket" kill-session -t kx 2>/dev/null
tmux -L "$socket" -f /dev/null new-session -d -s kx -x 60 -y 20 \
    "cd '$dir' && '$kx' --sim=baud=115200,mode=boot,erase_ms=100 -c1 -r115200 big.hex; echo \"EXIT=\$?\"; stty -a | grep -q ' icanon' && echo TERMINAL=sane; sleep 60"
wait_for "60x20)"
tmux -L "$socket" resize-window -t kx -x 80 -y 25
wait_for "LOADING MEMORY:"
tmux -L "$socket" send-keys -t kx Escape
wait_for "EXIT="
expect "EXIT=2"
wait_for "TERMINAL=sane"
tmux -L "$socket" kill-session -t kx
pane=kq wait_for "Application Checksum:"
pane=kq wait_for "EXIT="
pane=kq expect "Application Checksum: 0000"
pane=kq expect "EXIT=0"
grep -qF '"message":"Application Checksum: 0000"' query/r.jsonl || { echo "FAIL: report: $(cat query/r.jsonl)"; exit 1; }
echo "the checksum query left its value"

echo "the terminal run went through the menu and the load, the checksum query, ESC and SIGTERM, a resize"
