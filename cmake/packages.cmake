# SPDX-License-Identifier: MIT
# Release artefacts, made by cpack in the build folder: on Windows a zip, else
# four Debian packages, one per install component (cmake/install.cmake).
# Configure with the package preset (prefix /usr, Debian's hardening flags)
# for packages a Debian machine installs; .ci/packages builds and checks them.
set(CPACK_PACKAGE_NAME baler)
set(CPACK_PACKAGE_VENDOR "The baler authors")
set(CPACK_PACKAGE_CONTACT "${BALER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packer of files into bale files, with a reader library")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
# Each package's synopsis is the first line of its own description: the
# project's summary must not lead them all.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BALER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Package names, sections, relations and descriptions. A description's first
# line is the synopsis; the lines after it the extended description.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${BALER_PACKAGE_NAME_programs})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "packer of files into one indexed bale file
baler packs the files a control file names into one bale file: a header,
an index of 32-bit IDs hashed from the files' DOS-style names, and the
files' bytes. unbale lists, verifies, finds, extracts and prints the
entries of a bale file and recovers names for its IDs.
.
Both programs come with manual pages and bash completion.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${BALER_PACKAGE_NAME_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The library's shlibs and symbols files (a version node per release that
# added symbols) and the ldconfig trigger, as debhelper would write them.
configure_file(packaging/shlibs.in ${PROJECT_BINARY_DIR}/packaging/shlibs @ONLY)
configure_file(packaging/symbols.in ${PROJECT_BINARY_DIR}/packaging/symbols @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/shlibs
  ${PROJECT_BINARY_DIR}/packaging/symbols ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop-ldconfig-calls.cmake)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library reading bale files
libbaler-reader opens a bale file from disk or from memory, checks its
whole layout, looks entries up by ID or by name under the naming rules of
the packing run, and reads their bytes. It has a C interface and a C++
one.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${BALER_PACKAGE_NAME_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${BALER_PACKAGE_NAME_library} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "${BALER_PACKAGE_NAME_programs} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library reading bale files - development files
libbaler-reader opens a bale file from disk or from memory, checks its
whole layout, looks entries up by ID or by name under the naming rules of
the packing run, and reads their bytes.
.
This package holds the C header (C99) and the C++ headers (C++17), the
pkg-config file baler-reader and the CMake package baler, whose function
baler_add_bale_file makes a bale file a build target.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${BALER_PACKAGE_NAME_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${BALER_PACKAGE_NAME_library} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python 3 module reading bale files
baler_reader opens a bale file, iterates over its entries, finds entries
by name under the naming rules of the packing run, reads their bytes and
gives the ID name and ID of a name as baler makes them.
.
The module calls the shared reader library through ctypes.")

include(CPack)
