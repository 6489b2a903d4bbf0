#!/bin/sh
# The configuration's own checks (cmake/modules.cmake): a small project of
# two layers configures when its modules follow cmake/layers.txt, and stops
# with a message naming the fault for a file pattern that matches nothing, a
# dependency defined later (which would allow a cycle) and a dependency of a
# layer that may not be used.
#   modules_test.sh SOURCE_DIR [CMAKE]
set -u
src=$1
cmake=${2:-cmake}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx_modules.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/pc" "$tmp/src/global" "$tmp/src/sim" "$tmp/cmake"
cp "$src/cmake/modules.cmake" "$src/cmake/layers.txt" "$tmp/cmake/"
for dir in pc global sim; do echo "int ${dir}_value() { return 1; }" >"$tmp/src/$dir/$dir.cpp"; done
cat >"$tmp/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(layers_fixture LANGUAGES CXX)
include(cmake/modules.cmake)
add_subdirectory(src/pc)
add_subdirectory(src/global)
add_subdirectory(src/sim)
CMAKE

failures=0
# configure NAME PC GLOBAL SIM EXPECTED: the three directories' CMakeLists,
# then "ok" or a text the failed configuration must print.
configure() {
    printf '%s\n' "$2" >"$tmp/src/pc/CMakeLists.txt"
    printf '%s\n' "$3" >"$tmp/src/global/CMakeLists.txt"
    printf '%s\n' "$4" >"$tmp/src/sim/CMakeLists.txt"
    rm -rf "$tmp/build"
    if "$cmake" -S "$tmp" -B "$tmp/build" >"$tmp/out" 2>&1; then
        [ "$5" = ok ] || { echo "FAIL ($1): configured, expected \"$5\""; failures=$((failures + 1)); }
    elif [ "$5" = ok ] || ! grep -qF "$5" "$tmp/out"; then
        echo "FAIL ($1): expected ${5}; the configuration said:"
        cat "$tmp/out"
        failures=$((failures + 1))
    fi
}

configure "modules along the layers" 'kx_module(kx_a FILES "pc*.cpp")' \
    'kx_module(kx_b FILES "global*.cpp" DEPS kx_a)' 'kx_module(kx_c FILES "sim*.cpp" DEPS kx_a)' ok
configure "a pattern that matches nothing" 'kx_module(kx_a FILES "pc*.cpp" "uart*.cpp")' '' '' \
    "module kx_a: no file matches uart*.cpp"
configure "a dependency defined later" 'kx_module(kx_a FILES "pc*.cpp" DEPS kx_b)' \
    'kx_module(kx_b FILES "global*.cpp")' '' "module kx_a: kx_b is not a target"
configure "sim uses global" 'kx_module(kx_a FILES "pc*.cpp")' 'kx_module(kx_b FILES "global*.cpp")' \
    'kx_module(kx_c FILES "sim*.cpp" DEPS kx_a kx_b)' "module kx_c: layer sim may not use kx_b of layer global"

[ "$failures" -eq 0 ] && echo "PASS: the configuration follows and enforces the layers"
[ "$failures" -eq 0 ]
