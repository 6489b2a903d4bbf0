#!/bin/sh
# Every test of the tree has a name that can be handed back to `ctest -R` as
# ctest printed it: one word (no blank, no "#" comment, no parameter printed
# as "N-byte object <...>", whose bytes differ from run to run), and no two
# tests alike.
#   ctest_names_test.sh CTEST BUILD_DIR
set -u
ctest=$1
build=$2
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "ctest lists no tests in $build"; exit 1; }
status=0
bad=$(printf '%s\n' "$names" | grep -E '[[:space:]#]|byte object')
if [ -n "$bad" ]; then
    echo "names ctest -R cannot take back as printed:"
    printf '%s\n' "$bad"
    status=1
fi
twice=$(printf '%s\n' "$names" | sort | uniq -d)
if [ -n "$twice" ]; then
    echo "names given to more than one test:"
    printf '%s\n' "$twice"
    status=1
fi
exit $status
