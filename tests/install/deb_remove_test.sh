#!/usr/bin/env bash
# Installs the built Debian package (its postinst compiles the Python
# modules with py3compile when there is one), uses its Python package (so
# Python writes its byte code) and asks Python and pip for its version, then
# removes it, and again with purge, each time with py3clean and without, and
# once without py3compile either: nothing of the package may stay behind. It all runs
# as root in a private mount namespace, on a copy-on-write overlay of the
# machine's own root whose writes go to a tmpfs that goes with the
# namespace, so the machine's system and its dpkg database are not touched.
# Without the namespace or the overlay (no privilege for them) it says so
# and skips.
#   deb_remove_test.sh DEB
set -uo pipefail
deb=$(readlink -f "$1")
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "deb remove test skipped: $*"; exit 0; }

# Outside the namespace: the folder that the tmpfs is mounted on there.
if [ -z "${VORDAQ_REMOVE_TEST_BASE:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "not root"
  command -v unshare >/dev/null || skip "no unshare"
  # A plain chroot has no mount point at its /, whose propagation unshare
  # then cannot change: no private namespace there.
  unshare --mount --propagation private true 2>/dev/null ||
    skip "no private mount namespace here ($(unshare --mount --propagation private true 2>&1 | head -n 1))"
  base=$(mktemp -d) || fail "no temporary folder"
  VORDAQ_REMOVE_TEST_BASE=$base unshare --mount --propagation private "$0" "$deb"
  status=$?
  rmdir "$base"
  exit $status
fi

base=$VORDAQ_REMOVE_TEST_BASE
mount -t tmpfs tmpfs "$base" || skip "cannot mount a tmpfs"
mkdir -p "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root" ||
  skip "cannot mount an overlay of /"
mount -t proc proc "$base/root/proc" || fail "cannot mount /proc in the overlay"
root=$base/root
cp "$deb" "$root/tmp/package.deb" || fail "cannot copy $deb"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }

in_root dpkg -s vordaq-sample >/dev/null 2>&1 &&
  skip "the machine has the package installed; the test needs a root without it"
# The package's own folders: those it holds that the root does not have yet.
own_dirs=()
while IFS= read -r dir; do
  dir=${dir#.}
  dir=${dir%/}
  [ -n "$dir" ] && [ ! -e "$root$dir" ] && own_dirs+=("$dir")
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep '/$')
[ ${#own_dirs[@]} -gt 0 ] || fail "the package has no folder of its own"

version=$(dpkg-deb -f "$deb" Version) || fail "no version in $deb"
cycle() { # ACTION (-r or -P), LABEL
  in_root dpkg -i /tmp/package.deb >"$base/log" 2>&1 || fail "dpkg -i ($2): $(cat "$base/log")"
  # The postinst compiled every module with py3compile, when there is one.
  modules=$(in_root find /usr/lib/python3/dist-packages/vordaq -name '*.py' | wc -l)
  precompiled=$(in_root find /usr/lib/python3/dist-packages/vordaq -name '*.pyc' | wc -l)
  if [ -n "$(in_root sh -c 'command -v py3compile')" ]; then
    [ "$precompiled" -ge "$modules" ] && [ "$modules" -gt 0 ] ||
      fail "after dpkg -i ($2): $precompiled compiled files for $modules modules"
  else
    [ "$precompiled" = 0 ] || fail "byte code without py3compile ($2): $precompiled files"
  fi
  in_root python3 -c 'import vordaq, vordaq.__main__' || fail "import vordaq after the install"
  # The library is in the loader's cache: dpkg's ldconfig trigger ran (the
  # postinst calls no ldconfig of its own).
  cache=$(in_root ldconfig -p) || fail "ldconfig -p"
  grep -q 'libvordaq\.so\.1 ' <<<"$cache" ||
    fail "libvordaq.so.1 is not in the loader's cache after dpkg -i ($2)"
  # The package's dist-info: Python and pip know the installed version.
  got=$(in_root python3 -c 'import importlib.metadata as m; print(m.version("vordaq"))') ||
    fail "importlib.metadata after the install"
  [ "$got" = "$version" ] || fail "importlib.metadata says vordaq $got, not $version"
  shown=$(in_root python3 -m pip show --disable-pip-version-check vordaq 2>&1)
  grep -qx "Version: $version" <<<"$shown" || fail "pip show vordaq after the install: $shown"
  compiled=$(in_root find /usr/lib/python3/dist-packages/vordaq -name '*.pyc' | wc -l)
  [ "$compiled" -gt 0 ] || fail "Python wrote no byte code, so the test shows nothing"
  in_root dpkg "$1" vordaq-sample >"$base/log" 2>&1 || fail "dpkg $1 ($2): $(cat "$base/log")"
  for dir in "${own_dirs[@]}"; do
    [ ! -e "$root$dir" ] || fail "dpkg $1 ($2) left $dir: $(in_root find "$dir" | head -20)"
  done
  echo "dpkg $1 ($2): nothing left of ${#own_dirs[@]} folders, $compiled compiled files"
}
cycle -r "with py3clean"
cycle -P "with py3clean"
in_root mv /usr/bin/py3clean /usr/bin/py3clean.hidden || fail "cannot hide py3clean"
cycle -r "without py3clean"
cycle -P "without py3clean"
in_root mv /usr/bin/py3compile /usr/bin/py3compile.hidden || fail "cannot hide py3compile"
cycle -r "without py3compile or py3clean"
echo "deb remove test: ok"
