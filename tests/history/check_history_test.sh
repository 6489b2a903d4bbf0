#!/bin/sh
# The history check itself, in a repository of its own: long subjects and
# commits without a body after the base fail and are named; merges need no
# body; a shallow clone without the base and a tree outside git pass; a base
# the whole history lacks fails.
#   check_history_test.sh CHECKER
set -u
checker=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx_history.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# expect STATUS TEXT DIR [BASE]: the checker in DIR ends with STATUS and, if
# TEXT is not empty, prints it.
expect() {
    status=$1 text=$2 dir=$3
    shift 3
    "$dir/scripts/check-history" "$@" >"$tmp/out" 2>&1
    got=$?
    [ "$got" -eq "$status" ] || { fail "$dir $*: status $got, not $status"; cat "$tmp/out"; }
    [ -z "$text" ] || grep -qF -- "$text" "$tmp/out" || { fail "$dir $*: no \"$text\""; cat "$tmp/out"; }
}

repo=$tmp/repo
mkdir -p "$repo/scripts"
cp "$checker" "$repo/scripts/check-history"
cd "$repo" || exit 1
git init -q -b main . && git config user.email t@example.org && git config user.name t
commit() {  # commit SUBJECT [BODY]
    mktemp -p . change.XXXXXX >/dev/null
    git add -A && git commit -q -m "$1" ${2:+-m "$2"}
}
commit "The base" "Before the rule."
base=$(git rev-parse HEAD)
long72=$(printf 'a%.0s' $(seq 72))
commit "$long72" "Exactly 72 characters is allowed."
expect 0 "" "$repo" "$base"

commit "${long72}b" "One more is not."
expect 1 "the subject has 73 characters" "$repo" "$base"
git reset -q --hard HEAD~1

commit "A subject alone"
expect 1 "no body saying why: A subject alone" "$repo" "$base"
git reset -q --hard HEAD~1

git checkout -q -b side && commit "On the side" "A branch."
git checkout -q main && commit "On main" "Meanwhile."
git merge -q --no-edit side || fail "the merge of the test's branch"
[ -n "$(git rev-parse -q --verify HEAD^2)" ] || fail "HEAD is no merge"
expect 0 "" "$repo" "$base"

expect 1 "is not in the history of HEAD" "$repo" 0123456789012345678901234567890123456789

git clone -q --depth 1 "file://$repo" "$tmp/shallow"
expect 0 "shallow clone, nothing to check" "$tmp/shallow" "$base"

mkdir -p "$tmp/plain/scripts" && cp "$checker" "$tmp/plain/scripts/check-history"
export GIT_CEILING_DIRECTORIES="$tmp"
expect 0 "not a git checkout" "$tmp/plain" "$base"

[ "$failures" -eq 0 ] && echo "check-history: all cases passed"
[ "$failures" -eq 0 ]
