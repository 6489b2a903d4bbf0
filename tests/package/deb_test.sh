#!/bin/sh
# The Debian package, built by cpack from this build tree and unpacked
# without root: its version and dependencies, exactly the files it should
# hold, programs that run, man pages that render.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR VERSION
set -u
build=$1
src=$2
version=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx_deb.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL (deb): $*"
    exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps groff gzip; do
    command -v "$tool" >/dev/null || fail "$tool is needed (scripts/install-deps installs it)"
done

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 20 "$tmp/cpack.log")"
set -- "$tmp"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one package in $tmp/out: $*"
deb=$1

[ "$(dpkg-deb -f "$deb" Package)" = kxloader ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "version $(dpkg-deb -f "$deb" Version), not the project's $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libncursesw6 libmd0 libstdc++6; do
    echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib (shlibdeps): $depends"
done

# Exactly these files, nothing more (no test or benchmark binaries).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$tmp/files"
printf '%s\n' /usr/bin/kxloader /usr/bin/kxsim /usr/share/doc/kxloader/simulator.md \
    /usr/share/man/man1/kxloader.1.gz /usr/share/man/man1/kxsim.1.gz | sort >"$tmp/want"
diff "$tmp/want" "$tmp/files" >"$tmp/diff" || fail "the package's files differ: $(cat "$tmp/diff")"

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
root=$tmp/root
"$root/usr/bin/kxloader" --version >"$tmp/version" 2>&1 || fail "kxloader --version: $(cat "$tmp/version")"
head -n 1 "$tmp/version" | grep -q '^kxloader ' || fail "kxloader --version printed: $(cat "$tmp/version")"
"$root/usr/bin/kxsim" --help >"$tmp/kxsim" 2>&1 || fail "kxsim --help: $(cat "$tmp/kxsim")"
grep -q '^usage: kxsim' "$tmp/kxsim" || fail "kxsim --help printed: $(cat "$tmp/kxsim")"

for page in kxloader kxsim; do
    # Installed with the project's version in the title line, compressed as
    # Debian has them: gzip -9n, no name or time stamp kept.
    gz=$root/usr/share/man/man1/$page.1.gz
    file=$tmp/$page.1
    sed "s/@PROJECT_VERSION@/$version/" "$src/docs/$page.1" >"$file"
    gzip -9nc "$file" | cmp -s - "$gz" ||
        fail "$page.1.gz is not docs/$page.1 with version $version, gzip -9n"
    groff -man -Tutf8 -P-cbou -ww "$file" >"$tmp/$page.txt" 2>"$tmp/$page.err" ||
        fail "$page.1 does not render: $(cat "$tmp/$page.err")"
    [ ! -s "$tmp/$page.err" ] || fail "$page.1: groff warns: $(cat "$tmp/$page.err")"
    grep -q "^NAME" "$tmp/$page.txt" && grep -q "$page" "$tmp/$page.txt" ||
        fail "$page.1 renders without its NAME section"
done
cmp -s "$root/usr/share/doc/kxloader/simulator.md" "$src/docs/simulator.md" ||
    fail "simulator.md is not docs/simulator.md"
echo "PASS (deb): $(basename "$deb"), Depends: $depends"
