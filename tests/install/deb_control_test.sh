#!/usr/bin/env bash
# The built Debian package's maintainer scripts (CI runs this after
# scripts/package.sh): CPack's postrm, and the project's postinst and prerm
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
for script in postinst prerm; do
  cmp -s "$work/control/$script" "$here/../../packaging/deb/$script" ||
    fail "$deb: the $script is not packaging/deb/$script"
done
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "$deb: no ldconfig trigger"
# The udev rule it installs needs udev to apply.
dpkg-deb -f "$deb" Recommends | tr -d ' ' | tr , '\n' | grep -qx udev ||
  fail "$deb does not recommend udev: $(dpkg-deb -f "$deb" Recommends)"
# The Python package's DataFrames need pandas, which it suggests.
dpkg-deb -f "$deb" Suggests | tr -d ' ' | tr , '\n' | grep -qx python3-pandas ||
  fail "$deb does not suggest python3-pandas: $(dpkg-deb -f "$deb" Suggests)"
# Depends comes from the binaries' libraries (dpkg-shlibdeps): the client's
# --publish needs libmosquitto's.
dpkg-deb -f "$deb" Depends | grep -q 'libmosquitto1' || fail "$deb: Depends lacks libmosquitto1"
"$here/prerm_test.sh" "$work/control/prerm" || fail "$deb: the packaged prerm"
echo "package maintainer scripts: ok"
