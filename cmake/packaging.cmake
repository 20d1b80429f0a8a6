# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: torbel and torbel-client, their manual pages and documents. The library
# dependencies are found by dpkg-shlibdeps from what the programs link.
set(CPACK_PACKAGE_NAME torbel)
set(CPACK_PACKAGE_VENDOR "torbel developers")
set(CPACK_PACKAGE_CONTACT "torbel developers <dev@torbel.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-line disk server for diskless portable devices")
set(CPACK_PACKAGE_DESCRIPTION
    "torbel lets a small portable device without a disk of its own use the PC's\n"
    "folders as its disk over a serial line: directory listings and changes,\n"
    "making and removing directories, deleting files, and copies both ways as raw\n"
    "streams with XON/XOFF flow control or by YMODEM batch transfer. It serves\n"
    "real serial ports, USB serial adapters and virtual ports. torbel-client\n"
    "plays the device's part on the command line.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS lrzsz)
# /etc/torbel/default.conf is the administrator's (a conffile); the postinst makes the torbel
# user of the service.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# A stripped program keeps the compiler's notes in .comment and .note unless told otherwise;
# Debian's packages drop them, as dh_strip does.
install(CODE "set(TORBEL_OBJCOPY \"${CMAKE_OBJCOPY}\")
              set(TORBEL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program torbel torbel-client)
      set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TORBEL_BINDIR}/${program}")
      if(EXISTS "${installed}")
        execute_process(COMMAND "${TORBEL_OBJCOPY}" --remove-section=.comment
                                --remove-section=.note "${installed}")
      endif()
    endforeach()
  endif()
]])
