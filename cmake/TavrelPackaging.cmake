# Packages made by CPack from the install rules of this build: on Linux a Debian package
# (cpack -G DEB in a build folder); on the Windows cross build a zip of tavrel.exe and
# tavrel-cli.exe with a README for Windows users and the licence (cpack -G ZIP), and an installer
# made with NSIS (cpack -G NSIS; Debian's nsis package) that puts both programs under Program
# Files, adds a Start-menu entry for the window program and registers its uninstaller.
# scripts/package_check.sh builds, installs and tries each.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VENDOR "The Tavrel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and set the serial line settings of a receiver")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavrel finds out which serial line settings (baud rate, parity, data bits,
stop bits) a receiver on a serial port uses, by sending a framed probe packet
at each of 54 combinations, and can switch the receiver to other settings and
confirm the switch. It opens local serial ports and network serial servers
that speak RFC 2217.
.
This package holds the window program tavrel, the command-line program
tavrel-cli (for scripts and machines without a display; it also lists the
serial devices present and can write a wire trace) and tavrel-sim, a
simulated receiver on a pseudo-terminal for trying the tool without one.")
set(CPACK_PACKAGE_CONTACT "The Tavrel developers <tavrel-devel@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# A package is made from programs built beforehand (scripts/package_check.sh builds the ones
# the install rules name), not from a build of every target and test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_FILE_NAME tavrel-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The installer: C:\Program Files\Tavrel, "Tavrel" in the Start menu, an uninstaller that
  # Windows lists under its installed programs (and that runs on its own before an update).
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Tavrel)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tavrel)
  set(CPACK_NSIS_PACKAGE_NAME Tavrel)
  set(CPACK_NSIS_DISPLAY_NAME Tavrel)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  set(CPACK_PACKAGE_EXECUTABLES tavrel Tavrel)
  set(CPACK_NSIS_INSTALLED_ICON_NAME tavrel.exe)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/ui/icons/tavrel.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/ui/icons/tavrel.ico)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
  set(CPACK_NSIS_CONTACT "${CPACK_PACKAGE_CONTACT}")
  # A 64-bit installer for the 64-bit programs (Windows' own 64-bit Program Files and registry
  # view; it also runs where there is no 32-bit subsystem, as in a 64-bit-only Wine).
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  # CLI11's licence asks for its notice beside the program that holds its code.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/third-party-notices.txt DESTINATION .
          RENAME THIRD-PARTY-NOTICES.txt)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tavrel_1.0.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the programs link (Qt 6, the C++ runtime) are found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, ser2net")

  set(doc ${CMAKE_INSTALL_DATADIR}/doc/tavrel)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
      COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog
              ${changelog}
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(tavrel-changelog DEPENDS ${changelog})
  add_dependencies(tavrel-cli tavrel-changelog)
  install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/third-party-notices.txt DESTINATION ${doc})
endif()

include(CPack)
