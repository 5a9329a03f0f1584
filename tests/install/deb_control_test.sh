#!/usr/bin/env bash
# The built Debian package's maintainer scripts (CI runs this after
# scripts/package.sh): CPack's postinst and postrm, and the project's prerm
# byte for byte, each valid sh; then the packaged prerm on a scratch tree
# (prerm_test.sh).
#   deb_control_test.sh DEB
set -uo pipefail
deb=$1
here=$(dirname "$(readlink -f "$0")")
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT

dpkg-deb -e "$deb" "$work/control" || fail "cannot read the control archive of $deb"
for script in postinst postrm prerm; do
  [ -x "$work/control/$script" ] || fail "$deb has no executable $script"
  sh -n "$work/control/$script" || fail "$deb: $script is not valid sh"
done
cmp -s "$work/control/prerm" "$here/../../packaging/deb/prerm" ||
  fail "$deb: the prerm is not packaging/deb/prerm"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "$deb: no ldconfig trigger"
"$here/prerm_test.sh" "$work/control/prerm" || fail "$deb: the packaged prerm"
echo "package maintainer scripts: ok"
