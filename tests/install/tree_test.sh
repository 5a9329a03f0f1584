#!/usr/bin/env bash
# The staged install tree (stage.sh): every file the install should hold, the
# library's links, SONAME and exported functions, programs that find the
# staged library, no path of the build machine in a text file, and the
# installed udev rule script run from there.
#   tree_test.sh STAGE EXPECTED_LIST BINDIR LIBDIR VERSION SOURCE_DIR BUILD_DIR PREFIX UDEV_TEST
# EXPECTED_LIST holds one path or shell pattern per line, relative to STAGE.
set -uo pipefail
stage=$1 expected=$2 bindir=$3 libdir=$4 version=$5 source=$6 build=$7 prefix=$8 udev_test=$9
fail() { echo "FAIL: $*"; exit 1; }
cd "$stage" || fail "no staged tree at $stage"
major=${version%%.*}

# Every expected entry is there; the programs' folder holds nothing else.
declare -A expected_bin=()
while IFS= read -r pattern; do
  [ -n "$pattern" ] || continue
  # shellcheck disable=SC2206 # the pattern is meant to expand
  matches=($pattern)
  [ -e "${matches[0]}" ] || [ -L "${matches[0]}" ] || fail "not installed: $pattern"
  for m in "${matches[@]}"; do
    [[ $m == "$bindir"/* ]] && expected_bin[$m]=1
  done
done <"$expected"
for program in "$bindir"/*; do
  [ -n "${expected_bin[$program]:-}" ] || fail "unexpected program installed: $program"
  [ -x "$program" ] || fail "not executable: $program"
done
if found=$(find . -name '*.a' -o -name '*.o' -o -name '*_test*' | grep .); then
  fail "build files installed: $found"
fi
if found=$(find . -type l -lname '/*' | grep .); then
  fail "absolute links, which a moved tree breaks: $found"
fi

# libvordaq.so -> libvordaq.so.MAJOR -> libvordaq.so.VERSION, SONAME libvordaq.so.MAJOR.
lib=$libdir/libvordaq.so.$version
[ -f "$lib" ] && [ ! -L "$lib" ] || fail "$lib is not the library file"
[ "$(readlink "$libdir/libvordaq.so.$major")" = "libvordaq.so.$version" ] ||
  fail "libvordaq.so.$major does not link to libvordaq.so.$version"
[ "$(readlink "$libdir/libvordaq.so")" = "libvordaq.so.$major" ] ||
  fail "libvordaq.so does not link to libvordaq.so.$major"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libvordaq.so.$major" ] || fail "SONAME is '$soname', not libvordaq.so.$major"

# The dynamic symbols the library defines are exactly the functions the
# installed header declares.
declared=$(sed -n 's/^VORDAQ_API [^(]*[^A-Za-z0-9_]\([A-Za-z_][A-Za-z0-9_]*\) *(.*/\1/p' \
  include/vordaq/vordaq.h | sort)
[ "$(wc -l <<<"$declared")" -ge 7 ] || fail "too few functions read from the header: $declared"
exported=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
[ "$exported" = "$declared" ] ||
  fail "exported symbols differ from the header's functions:
$(diff <(echo "$declared") <(echo "$exported"))"

# Installed programs load the staged library, through a run path relative to
# themselves (or none, for a system prefix).
resolved=$(ldd "$bindir/vordaq-sample" | awk '$1 == "libvordaq.so.'"$major"'" { print $3 }')
[ "$(readlink -f "$resolved")" = "$(readlink -f "$lib")" ] ||
  fail "$bindir/vordaq-sample loads libvordaq from '$resolved', not the staged one"
for elf in "$bindir/vordaq-sample" "$lib"; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
  [ -z "$runpath" ] || [[ $runpath == '$ORIGIN'* && $runpath != *:* ]] ||
    fail "$elf has the run path '$runpath'"
done

# No text file names the build machine's folders or the configured prefix
# (documentation may name the prefix: the man pages do).
if found=$(grep -rIl -e "$source" -e "$build" -e "$stage.tmp" . | grep .); then
  fail "files that name the build machine's folders: $found"
fi
if found=$(grep -rIl -e "$prefix" "$libdir/pkgconfig" "$libdir/cmake" | grep .); then
  fail "library files that name the configured prefix $prefix: $found"
fi

# The installed udev rule script, from the staged tree: the same checks as the
# source tree's script, its template is the installed one, and a script
# without its data folder says so.
rule=$bindir/vordaq-udev-rule
"$udev_test" "$stage/$rule" || fail "installed $rule"
out=$("$rule" 0x12ab) || fail "$rule 0x12ab failed"
[ "$(grep '^#' <<<"$out")" = "$(grep '^#' share/vordaq-sample/70-vordaq.rules.in)" ] ||
  fail "$rule does not print the installed template's comment: $out"
lonely=$(mktemp -d) && cp "$rule" "$lonely/" || fail "cannot copy $rule"
err=$("$lonely/vordaq-udev-rule" 1234 2>&1 >/dev/null)
status=$?
rm -rf "$lonely"
[ "$status" = 1 ] && grep -q 'cannot read the rule template' <<<"$err" ||
  fail "a script without its template: status $status, '$err'"
echo "install tree: ok"
