#!/usr/bin/env bash
# The staged metainfo names every installed program as a binary it provides,
# and the Python module; nothing it names as a binary is missing.
#   provides_test.sh STAGE BINDIR METAINFO
set -uo pipefail
stage=$1 bindir=$2 metainfo=$3
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$metainfo" ] || fail "no metainfo at $metainfo"
provided=$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo" | sort)
installed=$(cd "$stage/$bindir" && ls | sort)
[ "$provided" = "$installed" ] ||
  fail "the metainfo's binaries differ from the installed programs:
$(diff <(echo "$installed") <(echo "$provided"))"
grep -q '<python3>vordaq</python3>' "$metainfo" || fail "the metainfo does not provide the Python module vordaq"
echo "metainfo provides: ok"
