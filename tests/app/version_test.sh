#!/bin/sh
# kxloader --version and kxsim --version print the project's version, each
# as one line "NAME VERSION", and exit 0.
#   version_test.sh KXLOADER KXSIM VERSION
set -u
status=0
check() {
    out=$("$1" --version 2>&1)
    got=$?
    if [ "$got" -ne 0 ] || [ "$out" != "$2 $3" ]; then
        echo "FAIL: $1 --version: status $got, printed '$out', expected '$2 $3'"
        status=1
    fi
}
check "$1" kxloader "$3"
check "$2" kxsim "$3"
exit $status
