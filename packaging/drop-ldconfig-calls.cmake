# SPDX-License-Identifier: MIT
# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS). CPack
# (3.25) gives a package with a shared library in /usr/lib a postinst and a
# postrm that call ldconfig; Debian runs ldconfig from the package's trigger
# instead (packaging/triggers), and lintian warns about the calls. So the
# library package is rebuilt without those two scripts, nothing else changed.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "/libbaler-reader[0-9]+_[^/]*\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
