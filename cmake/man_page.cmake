# quillon-scan's manual page, made from the program's own --help at build time, so the help
# text stays its one source. Built with the command line (target quillon-scan-man, part of
# "all") so that `cmake --install` and cpack find it. Not when cross-building: the host cannot
# run the program.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(QUILLON_HELP2MAN help2man)
if(NOT QUILLON_HELP2MAN)
  message(WARNING "help2man not found (scripts/setup.sh installs it): no manual page")
  return()
endif()

set(QUILLON_MAN_PAGE ${PROJECT_BINARY_DIR}/man/quillon-scan.1)
# --version-string: the version is the project's, as the program's own --version says it.
add_custom_command(
  OUTPUT ${QUILLON_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${QUILLON_HELP2MAN} --no-info --section=1
          "--name=list the 32-bit and 64-bit images below a folder"
          "--version-string=${PROJECT_VERSION}"
          --output=${QUILLON_MAN_PAGE} $<TARGET_FILE:quillon-scan>
  DEPENDS quillon-scan
  COMMENT "Making the manual page quillon-scan.1 from quillon-scan --help"
  VERBATIM)
add_custom_target(quillon-scan-man ALL DEPENDS ${QUILLON_MAN_PAGE})
install(FILES ${QUILLON_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
