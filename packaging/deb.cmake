# The Debian package, built by CPack from the install rules:
# vordaq-sample_<version>_<arch>.deb, installing under /usr. scripts/package.sh
# configures a Release build with CMAKE_INSTALL_PREFIX=/usr, so the library
# goes to the multiarch folder and the programs carry no run path.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vordaq-sample)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VORDAQ A/D sample developers")
set(CPACK_PACKAGE_CONTACT "${VORDAQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only what the install rules put in the package: no license page or readme
# of CPack's own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "test and demonstration tool for a 16-channel USB A/D board")
set(CPACK_PACKAGE_DESCRIPTION "\
A desktop tool, vordaq-sample, that binds to one 16-channel USB analog-input
board, loads a fixed A/D configuration, selects a calibration, drives the
board's PYX_ELM function over vendor request 0xC2 and reads all 16 channels
at once, painted as 16 labelled bars in counts and volts. It runs on a
simulated board as well, so it can be tried without hardware.

The package also holds:
 - vordaq, a command-line client for scripted board tests and logging
   (text, CSV or JSON Lines), with bash, zsh and fish completion;
 - vordaq-monitor, a live monitor that plots the 16 channels over time and
   records them to a file;
 - vordaq-udev-rule, which prints or installs the udev rule that gives the
   boards to the logged-in user (and, if asked, to a group);
 - the device library libvordaq with its C header, pkg-config file and
   CMake package;
 - the Python 3 module vordaq, over the device library.
")
# The closing line end keeps the last item's indent: CPack strips the last
# line of the description.

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORDAQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the binaries' own library needs (dpkg-shlibdeps), libmosquitto1
# for the client's --publish among them; the library in this package is found
# in the staged tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR})
# The Python package's interpreter, beside what the binaries need; CPack joins
# this to the computed list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3:any, python3-numpy")
# A shlibs file, so programs built against libvordaq depend on this package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger: lintian wants it for a library in /usr/lib, and
# it is what refreshes the library cache after an install or a removal.
# CPack writes a postinst and a postrm that call ldconfig for such a library
# unless the package gives its own: the postrm stays CPack's (a second
# ldconfig run is harmless), and the postinst is the project's, which
# compiles the Python modules' byte code (py3compile) and leaves ldconfig to
# the trigger. The prerm, which CPack does not write, removes the byte code
# again, so that removing the package leaves no __pycache__ folder behind.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/deb/triggers
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/postinst ${CMAKE_CURRENT_SOURCE_DIR}/deb/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The window's fonts (it names DejaVu Sans and DejaVu Sans Mono), and udev,
# which applies the package's rule (vordaq-udev-rule) that opens the boards
# to their users and marks them for the library.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, udev")
# The Python package's Block.to_dataframe and Recording.to_dataframe, which
# say to install it when it is missing.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas")

include(CPack)
