#!/bin/sh
# scripts/install-deps by purpose, with nothing installed: the packages
# --list prints for each purpose, and what a run would hand apt-get, seen
# through stand-ins for dpkg-query, id and sudo on the PATH.
#   install_deps_test.sh SOURCE_DIR
set -u
deps=$1/scripts/install-deps
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx_deps.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Stand-ins: nothing is installed, we are not root, sudo only notes what it
# was asked to run. Any apt-get reached without sudo is a fault.
mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$tmp/bin/id"
printf '#!/bin/sh\necho "$*" >>"%s/sudo.log"\n' "$tmp" >"$tmp/bin/sudo"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/unguarded.log"\nexit 1\n' "$tmp" >"$tmp/bin/apt-get"
chmod +x "$tmp/bin/"*
run() { PATH="$tmp/bin:$PATH" bash "$deps" "$@"; }

for purpose in demo windows vm test; do
    run --for="$purpose" --list >"$tmp/$purpose" || fail "--for=$purpose --list: status $?"
    dup=$(sort "$tmp/$purpose" | uniq -d)
    [ -z "$dup" ] || fail "$purpose names twice: $dup"
done
[ -e "$tmp/sudo.log" ] && fail "--list ran: $(cat "$tmp/sudo.log")"

# scripts/demo's: what the programs build with, and nothing else.
expected="cmake g++ libmd-dev libncurses-dev ninja-build nlohmann-json3-dev pkg-config"
got=$(sort "$tmp/demo" | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$expected" ] || fail "demo: $got (expected $expected)"

has() { grep -qx "$2" "$tmp/$1"; }
for p in libgtest-dev g++-mingw-w64-x86-64-posix wine64 qemu-system-x86 valgrind clang; do
    has demo "$p" && fail "demo installs $p"
done
for p in g++-mingw-w64-x86-64-posix wine64 libgtest-dev; do has windows "$p" || fail "windows lacks $p"; done
for p in qemu-system-x86 busybox-static libgtest-dev; do has vm "$p" || fail "vm lacks $p"; done
has windows qemu-system-x86 && fail "windows installs QEMU"
has vm wine64 && fail "vm installs Wine"
# test is all: every other purpose's, scripts/instructions' valgrind, the fuzz targets' clang.
for purpose in demo windows vm; do
    while read -r p; do has test "$p" || fail "test lacks $purpose's $p"; done <"$tmp/$purpose"
done
for p in valgrind clang libclang-rt-14-dev; do has test "$p" || fail "test lacks $p"; done
run --list >"$tmp/default"
cmp -s "$tmp/default" "$tmp/test" || fail "the default is not test"

# A run installs the purpose's missing packages through sudo, and demo
# fetches no kernel.
run --for=demo >"$tmp/out" 2>&1 || fail "--for=demo: status $?: $(cat "$tmp/out")"
installed=$(sed -n 's/.* apt-get install -y -qq --no-install-recommends //p' "$tmp/sudo.log" |
    tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$installed" = "$expected" ] || fail "--for=demo installed: $installed"
[ -e "$tmp/unguarded.log" ] && fail "apt-get without sudo: $(cat "$tmp/unguarded.log")"

for bad in --for=docs --frobnicate; do
    run "$bad" --list >"$tmp/out" 2>&1
    status=$?
    [ $status -eq 2 ] || fail "$bad: status $status"
    grep -q "unknown" "$tmp/out" || fail "$bad: $(cat "$tmp/out")"
done

[ $failures -eq 0 ] && echo "install-deps: all purposes as expected"
exit $((failures > 0))
