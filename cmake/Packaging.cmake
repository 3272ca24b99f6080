# Installation and packages of the quarlix program.
#
# Linux: `cmake --install` puts quarlix and qlx into bin/, their manual pages
# into share/man/man1/, qlx's bash completion into
# share/bash-completion/completions/ and the README with its doc/ pages into
# share/doc/quarlix/;
# `cpack -G DEB` makes quarlix_<version>_<arch>.deb of the same files, with the
# run-time dependencies that dpkg-shlibdeps finds in the binary, a shlibs file
# for libquarlix.so.1 and an ldconfig trigger. The library, its header, CMake package, pkg-config file
# and Python module are installed too (see CMakeLists.txt).
# Windows (cross-build): `cpack -G ZIP` makes a zip of quarlix.exe, qlx.exe,
# README.txt, windows.txt (doc/windows.md) and quarlix.txt and qlx.txt (the
# manuals rendered as text), the texts with \r\n line ends. Both carry the
# page as one file, quarlix.html (share/quarlix/ on Linux), when QUARLIX_PAGE
# names it.
include(GNUInstallDirs)

# The manual pages (the tool's, and the library's quarlix(3)) carry the
# project's version.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/quarlix.1.in ${CMAKE_CURRENT_BINARY_DIR}/quarlix.1 @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/quarlix.3.in ${CMAKE_CURRENT_BINARY_DIR}/quarlix.3 @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/qlx.1.in ${CMAKE_CURRENT_BINARY_DIR}/qlx.1 @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/quarlix-mount.1.in ${CMAKE_CURRENT_BINARY_DIR}/quarlix-mount.1
               @ONLY)

set(CPACK_PACKAGE_NAME quarlix)
set(CPACK_PACKAGE_VENDOR "Quarlix developers")
set(CPACK_PACKAGE_CONTACT "Quarlix maintainers <maintainers@users.noreply.c-seed-4dda6b0e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archive tool for Refractor2 FinkelArchive 1.0 files")
set(CPACK_PACKAGE_DESCRIPTION
    "Quarlix lists, extracts, creates and extends archives that begin with the
magic text Refractor2 FinkelArchive 1.0, and packs a folder given as its
only argument. It reads archives of all three entry types (plain, enciphered,
compressed and enciphered) and writes the last. Extraction stays below the
current directory, and a failed run leaves the files on disk as they were.")
set(CPACK_STRIP_FILES ON)

# The page as one HTML file (web/build.sh writes build/web/site/quarlix.html
# with emscripten, which this build does not run): installed, and so packed,
# when QUARLIX_PAGE names it.
set(QUARLIX_PAGE "" CACHE FILEPATH "The page as one file (build/web/site/quarlix.html), to install beside the program")

if(WIN32)
  # Texts for Windows users: the README, the page on Windows and the manual
  # as plain text, with \r\n line ends. The manual is rendered by the build
  # host's groff or mandoc.
  find_program(QUARLIX_GROFF groff)
  find_program(QUARLIX_MANDOC mandoc)
  set(windows_texts "")
  foreach(text README.md:README.txt doc/windows.md:windows.txt)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 target)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${source}
              -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${target} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WindowsText.cmake
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WindowsText.cmake
      VERBATIM)
    list(APPEND windows_texts ${CMAKE_CURRENT_BINARY_DIR}/${target})
  endforeach()
  if(QUARLIX_GROFF OR QUARLIX_MANDOC)
    if(QUARLIX_GROFF)
      # Plain ASCII: no bold, underline or overstriking.
      set(render ${QUARLIX_GROFF} -man -Tascii -rHY=0 -P-cbou)
    else()
      set(render ${QUARLIX_MANDOC} -T ascii -O width=78)
    endif()
    list(JOIN render "|" render_joined)
    foreach(program quarlix qlx)
      add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt
        COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_BINARY_DIR}/${program}.1
                -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${program}.txt "-DRENDER=${render_joined}"
                -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WindowsText.cmake
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${program}.1 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WindowsText.cmake
        VERBATIM)
      list(APPEND windows_texts ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt)
    endforeach()
  else()
    message(WARNING "Neither groff nor mandoc found (apt-get install groff-base): the zip has no quarlix.txt or qlx.txt")
  endif()
  add_custom_target(quarlix_windows_texts ALL DEPENDS ${windows_texts})

  install(TARGETS quarlix qlx RUNTIME DESTINATION .)
  install(FILES ${windows_texts} DESTINATION .)
  if(QUARLIX_PAGE)
    install(FILES ${QUARLIX_PAGE} DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # Debian ships manual pages compressed. Made here, not by a build target, so
  # that installing works after building the program alone.
  find_program(QUARLIX_GZIP gzip)
  # quarlix-mount(1) is installed with the program, where FUSE 3 is found.
  set(manuals quarlix.1 qlx.1 quarlix.3)
  if(TARGET quarlix-mount)
    list(APPEND manuals quarlix-mount.1)
  endif()
  foreach(page ${manuals})
    string(REGEX REPLACE ".*\\." "" section ${page})
    set(manual ${CMAKE_CURRENT_BINARY_DIR}/${page})
    if(QUARLIX_GZIP)
      execute_process(COMMAND ${QUARLIX_GZIP} -9 -n -k -f ${manual} RESULT_VARIABLE gzip_status)
      if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${manual}")
      endif()
      set(manual ${manual}.gz)
    endif()
    install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()

  install(TARGETS quarlix qlx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where bash-completion looks for the completion of a command, by its name.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/tools/qlx.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qlx)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The pages the README links to, where its links lead.
  file(GLOB doc_pages ${CMAKE_CURRENT_SOURCE_DIR}/doc/*.md)
  install(FILES ${doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
  if(QUARLIX_PAGE)
    install(FILES ${QUARLIX_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quarlix)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # shlibs names libquarlix.so.1 for packages built against it, and the
  # triggers run ldconfig when the package is installed or removed.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)

# The manual page must render without a warning.
if(QUARLIX_BUILD_TESTS)
  add_test(NAME manual_page_lint
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/lint_manual_page.sh ${CMAKE_CURRENT_BINARY_DIR}/quarlix.1)
  set_tests_properties(manual_page_lint PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME qlx_manual_page_lint
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/lint_manual_page.sh ${CMAKE_CURRENT_BINARY_DIR}/qlx.1)
  set_tests_properties(qlx_manual_page_lint PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME mount_manual_page_lint
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/lint_manual_page.sh ${CMAKE_CURRENT_BINARY_DIR}/quarlix-mount.1)
  set_tests_properties(mount_manual_page_lint PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME library_manual_page_lint
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/lint_manual_page.sh ${CMAKE_CURRENT_BINARY_DIR}/quarlix.3)
  set_tests_properties(library_manual_page_lint PROPERTIES SKIP_RETURN_CODE 77)
  # quarlix(3) names every function of the header.
  add_test(NAME library_manual_page_names_every_call
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_library_manual.sh
                   ${CMAKE_CURRENT_SOURCE_DIR}/include/quarlix/quarlix.h
                   ${CMAKE_CURRENT_SOURCE_DIR}/doc/quarlix.3.in)
endif()
