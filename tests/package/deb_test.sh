#!/bin/sh
# The Debian package, built by cpack from this build tree and unpacked
# without root: lintian's review (no error, no warning), its version,
# maintainer and dependencies, exactly the files it should hold, programs
# that run, the man page's first example as written, man pages that render,
# the licence, changelog and completion as the sources have them; a
# maintainer setting that would make a malformed package refused.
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
for tool in cpack dpkg-deb dpkg-shlibdeps groff gzip lintian; do
    command -v "$tool" >/dev/null || fail "$tool is needed (scripts/install-deps installs it)"
done

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 20 "$tmp/cpack.log")"
set -- "$tmp"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one package in $tmp/out: $*"
deb=$1

# Errors and warnings fail; the informational tags are shown (the README's
# packaging notes say why each stays).
lintian -I --pedantic "$deb" >"$tmp/lintian" 2>"$tmp/lintian.err"
[ $? -le 1 ] && ! grep -q '^[EW]: ' "$tmp/lintian" ||
    fail "lintian: $(cat "$tmp/lintian" "$tmp/lintian.err")"
sed 's/^/lintian: /' "$tmp/lintian"

[ "$(dpkg-deb -f "$deb" Package)" = kxloader ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "version $(dpkg-deb -f "$deb" Version), not the project's $version"
maintainer=$(sed -n 's/^set(KX_PACKAGE_CONTACT "\(.*\)"$/\1/p' "$src/cmake/package.cmake")
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] ||
    fail "maintainer '$(dpkg-deb -f "$deb" Maintainer)', not the default '$maintainer'"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libncursesw6 libmd0 libstdc++6; do
    echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib (shlibdeps): $depends"
done

# Exactly these files, nothing more (no test or benchmark binaries).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$tmp/files"
doc=/usr/share/doc/kxloader
completions=/usr/share/bash-completion/completions
printf '%s\n' /usr/bin/kxloader /usr/bin/kxsim $doc/simulator.md $doc/copyright $doc/changelog.gz \
    $doc/examples/hvcode.hex $completions/kxloader $completions/kxsim \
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
# What the package's own files are made from.
for pair in doc/kxloader/simulator.md:docs/simulator.md \
    doc/kxloader/examples/hvcode.hex:examples/hvcode.hex \
    bash-completion/completions/kxloader:packaging/bash-completion/kxloader \
    bash-completion/completions/kxsim:packaging/bash-completion/kxloader; do
    cmp -s "$root/usr/share/${pair%%:*}" "$src/${pair#*:}" || fail "${pair%%:*} is not ${pair#*:}"
done
gzip -9nc "$src/packaging/changelog" | cmp -s - "$root$doc/changelog.gz" ||
    fail "changelog.gz is not packaging/changelog, gzip -9n"
# The copyright file carries LICENSE's copyright line and its text.
copyright=$root$doc/copyright
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")" "$copyright" ||
    fail "copyright lacks LICENSE's copyright line: $(cat "$copyright")"
tail -n +5 "$src/LICENSE" | sed 's/^$/./; s/^/ /' >"$tmp/license"
grep -A 1000 '^License: Expat$' "$copyright" | tail -n +2 | diff "$tmp/license" - >"$tmp/diff" ||
    fail "copyright's licence text is not LICENSE's: $(cat "$tmp/diff")"

# The man page's first example, as written, with the package's programs and
# sample firmware: a whole load into the simulated receiver (no terminal, so
# in batch), in a directory of its own for the record files.
example=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /{/^kxloader /{p;q}}' "$src/docs/kxloader.1")
case $example in
    *" $doc/examples/hvcode.hex") ;;
    *) fail "the man page's first example does not load $doc/examples/hvcode.hex: $example" ;;
esac
mkdir "$tmp/run"
(cd "$tmp/run" && eval "$(echo "$example" | sed "s|^kxloader |'$root/usr/bin/kxloader' |; s| /usr/| '$root'/usr/|")") \
    >"$tmp/example.out" 2>&1 </dev/null || fail "the example failed: $example: $(tail "$tmp/example.out")"
grep -q '^LOADING MEMORY: 100.0%' "$tmp/example.out" && grep -q '^Done!' "$tmp/example.out" ||
    fail "the example did not load the sample: $(tail "$tmp/example.out")"
# A maintainer that would make a malformed package (lintian: malformed-contact,
# bogus-mail-host) stops the configuration, before a package is made.
for contact in "someone" "Some One <someone@localhost>"; do
    cmake -S "$src" -B "$tmp/contact" -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF \
        -DKX_PACKAGE_CONTACT="$contact" >"$tmp/contact.log" 2>&1 &&
        fail "KX_PACKAGE_CONTACT=\"$contact\" was taken"
    grep -qF "KX_PACKAGE_CONTACT is \"$contact\"" "$tmp/contact.log" ||
        fail "KX_PACKAGE_CONTACT=\"$contact\": $(tail -n 5 "$tmp/contact.log")"
    rm -rf "$tmp/contact"
done
echo "PASS (deb): $(basename "$deb"), Depends: $depends"
