#!/usr/bin/env bash
# kxloader.exe under Wine, standing in for kxloader in a benchmark's load:
#   wine_kxloader.sh PREFIX EXE --batch --com1=PTY ARGS... FILE
# PREFIX is a Wine prefix of its own (made from the Windows tests' template
# with tests/windows/wine_lib.sh). COM5 is mapped to PTY and the program is
# given --com1=\\.\COM5; the last argument, the data file, becomes its
# Windows path (drive Z:). The Wine server is started before the program and
# ended after it, so that what the load is timed by is the program's alone.
set -u
prefix=$1
exe=$2
shift 2
. "$(dirname "$0")/../tests/windows/wine_lib.sh"
args=()
for arg in "$@"; do
    case $arg in
        --com1=*)
            map_port "$prefix" COM5 "${arg#--com1=}" || exit 1
            args+=('--com1=\\.\COM5')
            ;;
        *) args+=("$arg") ;;
    esac
done
last=${args[${#args[@]} - 1]}
[ -f "$last" ] && args[${#args[@]} - 1]=$(win_path "$last")
start_wine "$prefix"
WINEPREFIX=$prefix "$wine" "$exe" "${args[@]}"
status=$?
end_wine "$prefix"
exit "$status"
