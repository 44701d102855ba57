# The Debian package of tollpost, made by CPack's DEB generator from the
# install rules of TollpostInstall.cmake (scripts/package.sh builds it).
# Its library dependencies come from dpkg-shlibdeps; the sendmail program
# that outbound mail is handed to is recommended, not required, since a
# system that delivers into the queue folder needs none at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tollpost)
set(CPACK_PACKAGE_VERSION 1.11d)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "Tollpost maintainers <maintainers@users.noreply.c-seed-7eecea08.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto is opened when the first mail key is made (dlopen), which
# dpkg-shlibdeps cannot see: the package that holds it is named here.
find_library(TOLLPOST_LIBCRYPTO NAMES crypto)
if(TOLLPOST_LIBCRYPTO)
  get_filename_component(crypto_file ${TOLLPOST_LIBCRYPTO} REALPATH)
  execute_process(COMMAND dpkg-query -S ${crypto_file} OUTPUT_VARIABLE crypto_owner
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # "libssl3:amd64: /usr/lib/x86_64-linux-gnu/libcrypto.so.3"
  string(REGEX MATCH "^[^:,]+" crypto_package "${crypto_owner}")
  if(crypto_package)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${crypto_package}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-mta | mail-transport-agent")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail gateway between Internet mail and a FidoNet-style BBS")
# The long description as Debian shows it: lines under 80 columns, an empty
# line between paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Tollpost carries mail between the host's mail system and the message base"
  "of a FidoNet-style bulletin board system (Squish and *.MSG areas). Run"
  "from a timer or cron, it hands the Internet mail that BBS users write to"
  "the host's sendmail (through a pipe or as sendmail queue files), and"
  "tosses the mail waiting in an inbox folder, such as a Maildir's new/"
  "folder, into the BBS areas as messages for the right users, with"
  "uuencoded attachments decoded and mail for unknown users returned or kept"
  "in a bad-mail area."
  ""
  "The package holds three programs: tollpost, the gateway; rollcall, which"
  "builds the gateway's user list from the BBS user file; and msgbase, a"
  "sysop's tool that creates, lists, shows and posts to message areas. A"
  "sample configuration and a systemd service and timer come with it.")
# The install rules run with DESTDIR, so that CMAKE_INSTALL_PREFIX is /usr
# while they run and the service names /usr/bin/tollpost.
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
# CPack installs through a script of its own instead of the project's
# default, which first builds the "preinstall" target, that is the whole
# tree with its tests: a package is made of what was built already
# (scripts/package.sh builds the programs first), and the package test can
# make one while the other tests run the same programs. The script strips
# the programs, as CPACK_STRIP_FILES does for the default.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPT ${CMAKE_BINARY_DIR}/packaging/cpack_install.cmake)
file(WRITE ${CPACK_INSTALL_SCRIPT}
  "set(CMAKE_INSTALL_DO_STRIP ON)\ninclude(\"${CMAKE_BINARY_DIR}/cmake_install.cmake\")\n")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
