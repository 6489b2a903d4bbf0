# Shared by the Windows tests (sourced, bash): kxloader.exe under Wine, in a
# Wine prefix of the test's own, its COM ports mapped to the test's ptys.
#
# Wine maps COM ports to devices when it starts: those in its registry
# (HKLM\Software\Wine\Ports) first, then every /dev/ttyS*, /dev/ttyUSB* and
# /dev/ttyACM* it finds to the lowest numbers left. On a machine whose
# /dev/ttyS0 is the system console, a COM port left to Wine would be the
# console. So every prefix maps COM1 to COM4 to names that are no device
# (opening them fails), a test maps each port it uses (COM5 up) before Wine
# starts, and a test opens no other port; check_ports shows that Wine's own
# link of each port the test used is the one the test made.
#
# The template prefix (made once per ctest run by make_template) is copied
# with hard links (Wine only replaces its files, never writes into them);
# the registry files are copied whole, as Wine rewrites them.
set -u

wine_dir=/usr/lib/wine
wine=$wine_dir/wine64
export WINEDEBUG=-all
# No prompts to install Gecko or Mono.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# What COM1 to COM4 are mapped to: nothing at all.
no_device=/nonexistent/kxloader-test

# make_template DIR: a fresh Wine prefix in DIR, COM1 to COM4 mapped to no
# device, no COM link of Wine's default left in it.
make_template() {
    rm -rf "$1"
    WINEPREFIX=$1 "$wine" wineboot -i >"$1.log" 2>&1 || { cat "$1.log"; return 1; }
    WINEPREFIX=$1 "$wine_dir/wineserver" -w
    for n in 1 2 3 4; do map_port "$1" "COM$n" "$no_device/COM$n"; done
    rm -f "$1"/dosdevices/com*
}

# new_prefix TEMPLATE DIR: the test's own prefix.
new_prefix() {
    [ -f "$1/system.reg" ] || { echo "FAIL: no Wine prefix template at $1"; return 1; }
    rm -rf "$2"
    cp -al "$1" "$2" || return 1
    for f in system.reg user.reg userdef.reg; do cp --remove-destination "$1/$f" "$2/$f"; done
}

# map_port PREFIX COMn PATH: COMn is PATH from the next start of Wine on.
map_port() {
    /usr/bin/python3 - "$1/system.reg" "$2" "$3" <<'PY'
import sys
path, port, target = sys.argv[1:]
lines = open(path).read().split("\n")
lines = [l for l in lines if not l.startswith('"%s"=' % port)]
head = [i for i, l in enumerate(lines) if l.startswith("[Software\\\\Wine\\\\Ports]")]
if not head:
    lines += ["", "[Software\\\\Wine\\\\Ports] 0", "#time=0"]
    head = [len(lines) - 2]
at = head[0] + 1
while at < len(lines) and lines[at].startswith("#"):
    at += 1
lines.insert(at, '"%s"="%s"' % (port, target.replace("\\", "\\\\")))
open(path, "w").write("\n".join(lines))
PY
}

# ftdi_port PREFIX COMn MS: the registry of a port of FTDI's driver, with
# its latency timer at MS, as the driver keeps them (from Wine's next start).
ftdi_port() {
    printf '\n[System\\\\CurrentControlSet\\\\Enum\\\\FTDIBUS\\\\VID_0403+PID_6001+KX0001A\\\\0000\\\\Device Parameters] 1\n"LatencyTimer"=dword:%08x\n"PortName"="%s"\n' \
        "$3" "$2" >>"$1/system.reg"
}

# check_ports PREFIX COMn=PATH...: Wine's links of these ports name these
# paths (and COM1 to COM4 no device).
check_ports() {
    prefix=$1
    shift
    for n in 1 2 3 4; do set -- "$@" "COM$n=$no_device/COM$n"; done
    for pair in "$@"; do
        port=$(echo "${pair%%=*}" | tr 'A-Z' 'a-z')
        got=$(readlink "$prefix/dosdevices/$port")
        [ "$got" = "${pair#*=}" ] || { echo "FAIL: Wine's $port is '$got', not '${pair#*=}'"; return 1; }
    done
}

# win_path PATH: the Windows name of a path of this machine (drive Z: is /).
win_path() {
    printf 'Z:%s' "$1" | tr / '\\'
}

# start_wine PREFIX: the prefix's Wine server, started now (until end_wine)
# with its output in PREFIX.server.log, away from the test's terminal; the
# COM ports as mapped now are what Wine's programs find.
start_wine() {
    WINEPREFIX=$1 "$wine_dir/wineserver" -p >>"$1.server.log" 2>&1
}

# end_wine PREFIX: the prefix's Wine server and its processes end.
end_wine() {
    WINEPREFIX=$1 "$wine_dir/wineserver" -k 2>/dev/null
    WINEPREFIX=$1 "$wine_dir/wineserver" -w 2>/dev/null
}

# The tests in tmux: the server on socket $socket, the program in session kx.
# start_tmux: the server, held by an idle session (killing the last session
# ends the server, and a session started at that moment finds it gone).
start_tmux() {
    tmux -L "$socket" -f /dev/null new-session -d -s hold "sleep 3600" || fail "tmux did not start"
}
pane() { tmux -L "$socket" capture-pane -p -J -t kx; }
keys() { tmux -L "$socket" send-keys -t kx "$@"; }
# wait_for TEXT [TENTHS]: TEXT in the pane within TENTHS tenths of a second
# (300); else the pane in $tmp/pane.log and a failure naming $pane_context.
wait_for() {
    for _ in $(seq 1 "${2:-300}"); do
        pane | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    pane | sed 's/^/  | /' >"$tmp/pane.log"
    fail "\"$1\" did not appear in the pane${pane_context:+ ($pane_context)}"
}

# start_silent_pty SECONDS: a pty nobody answers (its reader takes and drops
# whatever comes), for SECONDS; its name in $line.
start_silent_pty() {
    start_bg "$tmp/silent.out" "$tmp/silent.err" timeout "$1" /usr/bin/python3 -c '
import os, pty, time
m, s = pty.openpty()
print(os.ttyname(s), flush=True)
while True:
    try:
        os.read(m, 4096)
    except OSError:
        time.sleep(0.05)
'
    first_line "$tmp/silent.out" "$bg_pid"
}
