#!/bin/sh
# End to end: what the programs write is on the disk before it counts, as
# strace sees the calls: each record file and each of kxsim's image files
# flushed (fsync) before it is renamed into place, their directory flushed
# after the rename; the run report flushed after its line, and its
# directory too.
#   durable_files.sh KXSIM KXLOADER SOURCE_DIR
set -u
e2e_name=durable_files
. "$(dirname "$0")/e2e_lib.sh"
kxsim=$1
kxloader=$2
source_dir=$3
command -v strace >/dev/null || skip "strace is needed"
strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
cd "$tmp" || exit 1
"$source_dir/scripts/make-firmware" --size 2048 fw.hex >/dev/null || fail "make-firmware failed"
# A sanitizer's leak check cannot run under ptrace.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export ASAN_OPTIONS
calls=openat,open,write,fsync,fdatasync,rename,renameat,renameat2,close

# durable TRACE DIR FILE...: in TRACE (strace -f -o), each FILE (a path as
# the program names it) was written as FILE.new, flushed and renamed, then
# DIR was opened and flushed; or, for a FILE that is appended to, flushed
# after its last write, then DIR flushed.
durable() {
    /usr/bin/python3 - "$@" <<'PY' || fail "not flushed to the disk as it must be: $*"
import re, sys
trace, directory, files = sys.argv[1], sys.argv[2], sys.argv[3:]
call = re.compile(r'^\d+ +(\w+)\((.*)\) += (-?\d+)')
fds, events = {}, []  # events: (call, path, extra)
for line in open(trace):
    m = call.match(line)
    if not m:
        continue
    name, args, result = m.group(1), m.group(2), int(m.group(3))
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
    if name in ("openat", "open") and result >= 0:
        fds[result] = strings[0]
        events.append(("open", strings[0], args))
    elif name in ("write", "fsync", "fdatasync", "close"):
        fd = int(args.split(",")[0])
        events.append((name, fds.get(fd), None))
        if name == "close":
            fds.pop(fd, None)
    elif name.startswith("rename") and result == 0:
        events.append(("rename", strings[0], strings[1]))
def dir_flushed_after(i):
    opened = False
    for name, path, extra in events[i + 1:]:
        if name == "open" and path == directory and "O_DIRECTORY" in extra:
            opened = True
        elif name in ("fsync", "fdatasync") and path == directory and opened:
            return True
    return False
for f in files:
    renames = [i for i, e in enumerate(events) if e[0] == "rename" and e[2] == f]
    if renames:
        i = renames[-1]
        new = events[i][1]
        before = [e[0] for e in events[:i] if e[1] == new]
        assert "fsync" in before or "fdatasync" in before, "%s: renamed unflushed" % f
        assert before.index("write") < max(
            j for j, c in enumerate(before) if c in ("fsync", "fdatasync")), "%s: flushed first" % f
        assert dir_flushed_after(i), "%s: its directory not flushed after the rename" % f
    else:
        writes = [i for i, e in enumerate(events) if e[0] == "write" and e[1] == f]
        assert writes, "%s: never written" % f
        i = writes[-1]
        assert any(e[0] in ("fsync", "fdatasync") and e[1] == f for e in events[i:]), \
            "%s: not flushed after its last write" % f
        assert dir_flushed_after(i), "%s: its directory not flushed" % f
PY
}

# The record files and the report, in a directory of their own.
mkdir state
timeout 60 strace -f -e trace=$calls -o loader.trace "$kxloader" --batch \
    --sim=baud=115200,mode=boot,erase_ms=100,chksum_ms=100 --state-dir=state \
    --report=state/r.jsonl fw.hex >loader.out 2>loader.err
status=$?
[ "$status" -eq 0 ] || fail "kxloader exited $status"
durable loader.trace state state/kxld.rec state/hvld.rec state/r.jsonl

# kxsim's image, after a load over its pty.
mkdir images
start_bg sim.out sim.err timeout 120 strace -f -e trace=$calls -o sim.trace "$kxsim" --once \
    --image=images/img --settings=baud=115200,erase_ms=100,chksum_ms=100,fsh_ms=50,spd_ms=20
sim_pid=$bg_pid
first_line sim.out "$sim_pid"
timeout 60 "$kxloader" --batch "--com1=$line" -c1 -r115200 fw.hex >pty.out 2>&1 ||
    fail "the load over kxsim's pty failed: $(tail -n 3 pty.out)"
wait_end "$sim_pid" 60
[ "$end_status" -eq 0 ] || fail "kxsim exited $end_status"
durable sim.trace images images/img.bin images/img.s19
echo "PASS ($e2e_name): record files, report and image flushed to the disk with their directory"
