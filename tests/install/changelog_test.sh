#!/usr/bin/env bash
# The installed Debian changelog against CHANGELOG.md: dpkg's own parser reads
# it, its version and date are those of CHANGELOG.md's newest released entry,
# and it holds that entry's every item, word for word.
#   changelog_test.sh CHANGELOG_GZ CHANGELOG_MD VERSION
set -uo pipefail
gz=$1 md=$2 version=$3
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT

gzip -dc "$gz" >"$work/changelog" || fail "cannot read $gz"
parsed() {
  dpkg-parsechangelog -l "$work/changelog" -S "$1" 2>"$work/err" ||
    fail "dpkg-parsechangelog: $(cat "$work/err")"
}
[ "$(parsed Source)" = vordaq-sample ] || fail "source is '$(parsed Source)'"
[ "$(parsed Version)" = "$version" ] || fail "version is '$(parsed Version)', not $version"
[ ! -s "$work/err" ] || fail "dpkg-parsechangelog warns: $(cat "$work/err")"

# The newest released entry of CHANGELOG.md: its heading, then up to the next "## ".
heading=$(grep -m1 -E '^## \[[0-9]+\.[0-9]+\.[0-9]+\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$' "$md") ||
  fail "$md has no released version"
[[ $heading == "## [$version] - "* ]] ||
  fail "$md's newest release is not $version: $heading"
date=${heading##* - }
[ "$(date -u -d "$(parsed Date)" +%F)" = "$date" ] ||
  fail "the changelog's date $(parsed Date) is not the release date $date"
awk -v h="$heading" '$0 == h { on = 1; next } on && /^## / { exit } on' "$md" >"$work/entry"

# Each item and section, with its lines joined, in both.
items() { awk '
  /^ *([-*]|###) / { if (item != "") print item; item = $0; next }
  /^ *$/ { next }
  { item = item " " $0 }
  END { if (item != "") print item }' | sed -E 's/^ *(- |\* |### )//; s/:$//; s/ +/ /g'; }
items <"$work/entry" >"$work/md-items"
parsed Changes | sed '1,3d' | items >"$work/deb-items"
[ -s "$work/md-items" ] || fail "the entry of $version in $md is empty"
diff "$work/md-items" "$work/deb-items" >"$work/diff" ||
  fail "the changelog's items differ from $md's:
$(cat "$work/diff")"
echo "changelog: $(wc -l <"$work/md-items") items of $version, as in CHANGELOG.md"
