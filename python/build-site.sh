#!/bin/sh
# Builds the package's wheel with pip from a copy of its sources (setuptools
# writes build/ and vordaq.egg-info/ beside the sources it builds), offline
# and with the interpreter's own setuptools and wheel, then unpacks it into
# SITE_DIR: the modules and the vordaq-VERSION.dist-info folder (METADATA,
# WHEEL, RECORD, top_level.txt) that the install rules copy as they are, as
# Debian's own Python packages hold them. A package whose version is not
# VERSION (the project's) stops the build.
#   build-site.sh PYTHON SOURCE_DIR WORK_DIR SITE_DIR VERSION
set -eu
python=$1 source=$2 work=$3 site=$4 version=$5

rm -rf "$work" "$site"
mkdir -p "$work/src" "$work/wheel" "$site"
cp -R "$source/pyproject.toml" "$source/README.md" "$source/vordaq" "$work/src/"
find "$work/src" -name __pycache__ -prune -exec rm -rf {} +
find "$work/src" -name '*.pyc' -exec rm -f {} +

PIP_CONFIG_FILE=/dev/null PIP_REQUIRE_VIRTUALENV=0 PYTHONDONTWRITEBYTECODE=1 "$python" -m pip wheel --quiet \
  --no-build-isolation --no-deps --no-index --no-cache-dir --disable-pip-version-check \
  --wheel-dir "$work/wheel" "$work/src"

wheel=$work/wheel/vordaq-$version-py3-none-any.whl
if [ ! -f "$wheel" ]; then
  echo "build-site.sh: pip built $(ls "$work/wheel"), not vordaq $version:" \
    "vordaq.__version__ must be the project's version" >&2
  exit 1
fi
"$python" -m zipfile -e "$wheel" "$site"
