#!/usr/bin/env bash
# The package's prerm, run on a scratch tree with stand-ins for dpkg and
# py3clean, never on the system's: with py3clean on the PATH it hands the
# package to it; without, it removes the __pycache__ folder beside each of
# the package's modules (those dpkg -L lists) and nothing else.
#   prerm_test.sh PRERM
set -uo pipefail
prerm=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT
sh -n "$prerm" || fail "$prerm is not valid sh"

# A scratch tree: the package's modules with byte code beside them, byte code
# of another package, and a file of the package that is not a module.
root=$work/root
pkg=$root/usr/lib/python3/dist-packages/vordaq
other=$root/usr/lib/python3/dist-packages/other
mkdir -p "$pkg/__pycache__" "$pkg/sub/__pycache__" "$other/__pycache__" "$root/usr/bin"
touch "$pkg/__init__.py" "$pkg/board.py" "$pkg/sub/__init__.py" "$other/__init__.py" \
  "$pkg/__pycache__/__init__.cpython-311.pyc" "$pkg/__pycache__/board.cpython-311.pyc" \
  "$pkg/sub/__pycache__/__init__.cpython-311.pyc" "$other/__pycache__/__init__.cpython-311.pyc" \
  "$root/usr/bin/vordaq"

# dpkg -L vordaq-sample lists the scratch tree's files of the package.
stubs=$work/stubs
mkdir -p "$stubs"
cat >"$stubs/dpkg" <<STUB
#!/bin/sh
echo "dpkg \$*" >>"$work/calls"
[ "\$*" = "-L vordaq-sample" ] || exit 2
printf '%s\n' /. "$root/usr" "$root/usr/bin" "$root/usr/bin/vordaq" "$pkg" \\
  "$pkg/__init__.py" "$pkg/board.py" "$pkg/sub" "$pkg/sub/__init__.py"
STUB
chmod +x "$stubs/dpkg"

# Without py3clean: only the tools the script needs are on the PATH.
for tool in sed sort rm; do
  ln -s "$(command -v "$tool")" "$stubs/$tool" || fail "no $tool"
done
PATH=$stubs /bin/sh "$prerm" remove || fail "prerm without py3clean failed"
[ ! -e "$pkg/__pycache__" ] && [ ! -e "$pkg/sub/__pycache__" ] ||
  fail "the package's __pycache__ folders are still there"
[ -f "$other/__pycache__/__init__.cpython-311.pyc" ] || fail "another package's byte code went"
[ -f "$pkg/__init__.py" ] && [ -f "$pkg/sub/__init__.py" ] && [ -f "$root/usr/bin/vordaq" ] ||
  fail "the package's own files went (dpkg removes those)"
# A second run (a remove after a failed one) finds nothing to do and succeeds.
PATH=$stubs /bin/sh "$prerm" remove || fail "prerm failed on a tree already clean"

# With py3clean: the package goes to it, and dpkg is not asked.
rm -f "$work/calls"
cat >"$stubs/py3clean" <<STUB
#!/bin/sh
echo "py3clean \$*" >>"$work/calls"
STUB
chmod +x "$stubs/py3clean"
PATH=$stubs /bin/sh "$prerm" upgrade 1.0.1 || fail "prerm with py3clean failed"
[ "$(cat "$work/calls")" = "py3clean -p vordaq-sample" ] ||
  fail "with py3clean, the calls were: $(cat "$work/calls")"

echo "prerm: ok"
