# What `cmake --install` puts on a system: the three programs in bin, their
# manual pages in man1 and man5 (compressed, as Debian ships them), the
# sample configuration as an example file, the copyright and change log
# beside it, and the systemd service and timer that run the gateway every
# few minutes. The Debian package (TollpostPackage.cmake) is made of the
# same files.
include(GNUInstallDirs)

install(TARGETS tollpost rollcall msgbase RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: man/NAME.SECTION, compressed with gzip -9n (no name or time
# in the gzip header, so the same page gives the same bytes).
set(TOLLPOST_MAN_PAGES tollpost.1 rollcall.1 msgbase.1 Tollpost.Cfg.5)
set(man_gz)
foreach(page ${TOLLPOST_MAN_PAGES})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/man/${page} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND man_gz ${out})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The Debian change log, compressed the same way.
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/packaging/changelog ${changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(tollpost_docs ALL DEPENDS ${man_gz} ${changelog_gz})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/Tollpost.Cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd units name the installed program by its full path, which is
# known only when installing (the package installs under /usr, a plain
# `cmake --install` under its prefix): the service is written then.
set(unit_dir lib/systemd/system)
set(service_in ${CMAKE_SOURCE_DIR}/packaging/tollpost.service.in)
set(service_out ${CMAKE_BINARY_DIR}/packaging/tollpost.service)
install(CODE "
  set(TOLLPOST_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${service_in}\" \"${service_out}\" @ONLY)
")
install(FILES ${service_out} ${CMAKE_SOURCE_DIR}/packaging/tollpost.timer DESTINATION ${unit_dir})

include(${CMAKE_CURRENT_LIST_DIR}/TollpostPackage.cmake)
