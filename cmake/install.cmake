# SPDX-License-Identifier: MIT
# What `cmake --install` puts where. On Windows: the zip's flat folder. Else
# four components, one Debian package each (cmake/packages.cmake):
#   programs     baler, unbale, their manual pages (gzipped), bash completion,
#                the CMake package's baler_add_bale_file (share/cmake/baler)
#   library      libbaler-reader.so.1, the shared reader library
#   development  its headers, the libbaler-reader.so link, the CMake package
#                (with baler_add_bale_file), baler-reader.pc and the manual page
#                baler_reader(3)
#   python       the Python module baler_reader
# Every package's documentation folder holds the copyright file (LICENSE's
# text in the machine-readable Debian form) and the changelog.

set(BALER_MAINTAINER "baler maintainers <maintainers@users.noreply.c-seed-44cf8cd5.example>" CACHE STRING
  "The packages' Maintainer: the project's role address, \"Name <address>\"")
if(BALER_MAINTAINER MATCHES "@localhost|@[^.>]*>")
  message(FATAL_ERROR "BALER_MAINTAINER needs a real mail domain, not '${BALER_MAINTAINER}'")
endif()

if(WIN32)
  # The two programs, the man pages as text, the README and the LICENSE,
  # side by side.
  install(TARGETS baler unbale RUNTIME DESTINATION .)
  # As UTF-8 text (the pages name files such as café.dat), plain: no
  # overstriking for bold or underline.
  find_program(BALER_GROFF groff)
  if(BALER_GROFF)
    foreach(page baler unbale)
      add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${page}.txt
        COMMAND sh -c "'${BALER_GROFF}' -k -t -mandoc -Tutf8 -P-cbou '${PROJECT_SOURCE_DIR}/docs/${page}.1' > '${PROJECT_BINARY_DIR}/${page}.txt'"
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1 VERBATIM)
      list(APPEND BALER_MAN_TEXT ${PROJECT_BINARY_DIR}/${page}.txt)
    endforeach()
    add_custom_target(baler_man_text ALL DEPENDS ${BALER_MAN_TEXT})
    install(FILES ${BALER_MAN_TEXT} DESTINATION .)
  else()
    message(WARNING "groff not found: the zip gets the man pages' sources")
    install(FILES docs/baler.1 docs/unbale.1 DESTINATION .)
  endif()
  install(FILES README.md LICENSE DESTINATION .)
  return()
endif()

# The copyright file: LICENSE's text as the License paragraph's body.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE BALER_LICENSE_TEXT)
string(REGEX REPLACE "\n+$" "" BALER_LICENSE_TEXT "${BALER_LICENSE_TEXT}")
string(REPLACE "\n\n" "\n.\n" BALER_LICENSE_TEXT "${BALER_LICENSE_TEXT}")
string(REPLACE "\n" "\n " BALER_LICENSE_TEXT " ${BALER_LICENSE_TEXT}")
configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)

# Gzipped as Debian wants them: best compression, no name or time stamp.
find_program(BALER_GZIP gzip REQUIRED)
set(BALER_GZIPPED)
foreach(file docs/baler.1 docs/unbale.1 docs/baler_reader.3 ${PROJECT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${file} NAME)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${name}.gz
    COMMAND sh -c "'${BALER_GZIP}' -9nc '${file}' > '${PROJECT_BINARY_DIR}/packaging/${name}.gz'"
    DEPENDS ${file} VERBATIM)
  list(APPEND BALER_GZIPPED ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
endforeach()
add_custom_target(baler_gzipped ALL DEPENDS ${BALER_GZIPPED})

install(TARGETS baler unbale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${PROJECT_BINARY_DIR}/packaging/baler.1.gz ${PROJECT_BINARY_DIR}/packaging/unbale.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES completion/baler completion/unbale
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)

install(TARGETS baler_reader_shared EXPORT balerTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(FILES ${BALER_READER_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/baler COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/packaging/baler_reader.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
  COMPONENT development)
# Stripped as Debian strips them: the compiler's .comment notes go too.
foreach(component_file programs:${CMAKE_INSTALL_BINDIR}/baler programs:${CMAKE_INSTALL_BINDIR}/unbale
    library:${CMAKE_INSTALL_LIBDIR}/libbaler-reader.so.${PROJECT_VERSION})
  string(REPLACE ":" ";" component_file ${component_file})
  list(GET component_file 0 component)
  list(GET component_file 1 file)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${component})
endforeach()
# The CMake package twice: with the library's targets in the library folder
# (development), and for baler_add_bale_file in the architecture-independent
# share/cmake/baler (programs), which find_package searches also where a
# project enables no language; that one loads the library's targets from the
# library folder when they are installed.
set(BALER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/baler)
set(BALER_SHARE_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/baler)
install(EXPORT balerTargets NAMESPACE baler:: DESTINATION ${BALER_CMAKE_DIR} COMPONENT development)
include(CMakePackageConfigHelpers)
foreach(part lib share)
  if(part STREQUAL "lib")
    set(dir ${BALER_CMAKE_DIR})
    set(component development)
    set(arch)
  else()
    set(dir ${BALER_SHARE_CMAKE_DIR})
    set(component programs)
    set(arch ARCH_INDEPENDENT)
  endif()
  file(RELATIVE_PATH BALER_CONFIG_TO_PREFIX /prefix/${dir} /prefix)
  configure_file(cmake/balerConfig.cmake.in ${PROJECT_BINARY_DIR}/cmake-${part}/balerConfig.cmake @ONLY)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake-${part}/balerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ${arch})
  install(FILES ${PROJECT_BINARY_DIR}/cmake-${part}/balerConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake-${part}/balerConfigVersion.cmake
    cmake/balerBaleFile.cmake cmake/balerRetargetDepfile.cmake DESTINATION ${dir} COMPONENT ${component})
endforeach()
file(RELATIVE_PATH BALER_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(balefile/baler-reader.pc.in ${PROJECT_BINARY_DIR}/baler-reader.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/baler-reader.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

set(BALER_PYTHON_DIR lib/python3/dist-packages CACHE STRING
  "Where the Python module baler_reader goes, under the prefix")
install(FILES python/baler_reader/__init__.py DESTINATION ${BALER_PYTHON_DIR}/baler_reader COMPONENT python)

foreach(component programs library development python)
  set(package ${BALER_PACKAGE_NAME_${component}})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
