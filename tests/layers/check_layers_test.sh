#!/bin/sh
# The layer check itself: on a copy of the tree it passes, and each deliberate
# include against the layers makes it fail and name the file and the header.
#   check_layers_test.sh CHECKER SOURCE_DIR
set -u
checker=$1
src=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx_layers.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/cmake"
cp -R "$src/src" "$src/app" "$tmp/"
cp "$src/cmake/layers.txt" "$tmp/cmake/"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

"$checker" "$tmp" >"$tmp/out" 2>&1 || { fail "the copy of the tree does not pass"; cat "$tmp/out"; }

# FILE INCLUDE: FILE with the include line added must fail, naming both.
while read -r file include; do
    cp "$tmp/$file" "$tmp/saved"
    printf '#include %s\n' "$include" >>"$tmp/$file"
    if "$checker" "$tmp" >"$tmp/out" 2>&1; then
        fail "$file with #include $include passes"
    else
        grep -qF "$file:" "$tmp/out" && grep -qF "$(echo "$include" | tr -d '"<>')" "$tmp/out" ||
            { fail "$file with #include $include: the message does not name them"; cat "$tmp/out"; }
    fi
    cp "$tmp/saved" "$tmp/$file"
done <<'CASES'
src/pc/machine.cpp "global/serial.h"
src/global/serial_signals.cpp "loader/timer.h"
src/global/cparser.h "sim/settings.h"
src/sim/sentence.cpp "loader/crctab.h"
src/loader/timer.cpp "host/platform/signals.h"
src/host/platform/signals_posix.cpp "app/version.h"
src/loader/timer.h "support/test_line.h"
src/global/srecdec.cpp <termios.h>
src/loader/hvld_men.cpp <sys/ioctl.h>
src/pc/machine.cpp <poll.h>
src/sim/adapter.cpp <windows.h>
CASES

"$checker" "$tmp" >"$tmp/out" 2>&1 || fail "the restored copy does not pass"
[ "$failures" -eq 0 ] && echo "PASS: the layer check finds every deliberate include against the layers"
[ "$failures" -eq 0 ]
