#!/usr/bin/env bash
# Builds the Debian package in Release, without the tests, into build-package/:
#   scripts/package.sh
# gives build-package/vordaq-sample_<version>_<arch>.deb (its maintainer field
# from VORDAQ_PACKAGE_MAINTAINER='Name <address>', when set); install it with
#   apt install ./build-package/vordaq-sample_<version>_<arch>.deb   # as root, or with sudo
# The compiler flags are Debian's own (dpkg-buildflags: hardening and the
# like, at -O2), which CMake takes from the environment when it first
# configures; the Release type adds only NDEBUG to them.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all

build_dir=build-package
cppflags=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
rm -f "$build_dir/CMakeCache.txt" "$build_dir"/*.deb

BUILD_DIR=$build_dir BUILD_TYPE=Release \
  CMAKE_ARGS="-DCMAKE_INSTALL_PREFIX=/usr -DVORDAQ_BUILD_TESTS=OFF -DVORDAQ_BUILD_BENCH=OFF
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG ${CMAKE_ARGS:-}" \
  scripts/setup.sh
(cd "$build_dir" && cpack -G DEB)
ls "$build_dir"/*.deb
