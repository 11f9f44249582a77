# What an installation holds, and the Debian package made of it (scripts/package drives this).
#
#   bin/larkspan                      the launcher: starts the local services, then the window
#   lib/larkspan/larkspan             the application (the interface is embedded in it)
#   lib/larkspan/larkspan-web         the local web service
#   share/larkspan/renderer/          the renderer service (Node.js), with its packages
#   share/applications/larkspan.desktop, share/icons/hicolor/scalable/apps/larkspan.svg
#
# The same tree, installed into a staging folder, becomes the user-local archive; the launcher
# finds everything relative to itself, so one tree serves /usr and ~/.local/lib/larkspan alike.

set(LARKSPAN_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS larkspan larkspan-web RUNTIME DESTINATION lib/larkspan)
install(PROGRAMS ${LARKSPAN_PACKAGE_DIR}/larkspan-launcher.sh DESTINATION bin RENAME larkspan)
install(FILES ${LARKSPAN_PACKAGE_DIR}/larkspan.svg DESTINATION share/icons/hicolor/scalable/apps)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/services/renderer/ DESTINATION share/larkspan/renderer
        USE_SOURCE_PERMISSIONS
        PATTERN "test" EXCLUDE PATTERN "tests" EXCLUDE PATTERN "*.test.mjs" EXCLUDE PATTERN "start" EXCLUDE
        # Packaging leftovers of the npm packages, and the native builds some of them carry for
        # another JavaScript runtime (Node.js never loads them).
        PATTERN ".eslintrc*" EXCLUDE PATTERN ".npmignore" EXCLUDE
        REGEX "node_modules/bare-[^/]+/prebuilds" EXCLUDE)

set(LARKSPAN_DEB_DESKTOP ${CMAKE_BINARY_DIR}/package/larkspan.desktop)
set(LARKSPAN_DESKTOP_EXEC "larkspan")
configure_file(${LARKSPAN_PACKAGE_DIR}/larkspan.desktop.in ${LARKSPAN_DEB_DESKTOP} @ONLY)
install(FILES ${LARKSPAN_DEB_DESKTOP} DESTINATION share/applications)
# The user-local archive leaves out share/applications and share/doc and writes its own menu
# entry at install time from this template (it names the install's own path).

# Debian wants these two in every package.
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: Larkspan\n\n"
  "Files: *\nCopyright: ${LARKSPAN_AUTHORS}\nLicense: proprietary\n All rights reserved.\n")
file(WRITE ${CMAKE_BINARY_DIR}/package/changelog
  "larkspan (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${LARKSPAN_AUTHORS} <support@larkspan.localhost>  Tue, 01 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/package/changelog > ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog)
add_custom_target(larkspan_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
        DESTINATION share/doc/larkspan)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LARKSPAN_AUTHORS} <support@larkspan.localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SEO crawler and site auditor for the desktop")
set(CPACK_PACKAGE_DESCRIPTION "Larkspan crawls a website, audits its pages for search engine\noptimisation and keeps the crawls on this computer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the two programs link, as Debian packages: scripts/package runs dpkg-shlibdeps
# on them and passes the answer in (CPack's own scan runs `file` on every installed file, the
# renderer's thousands of package files included, and took longer than the whole build), then
# what the launcher runs (tar is essential in Debian, so it is never declared).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(LARKSPAN_LINKED_DEPENDS "" CACHE STRING "The Debian packages of the libraries the programs link")
if(LARKSPAN_LINKED_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${LARKSPAN_LINKED_DEPENDS}, curl")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "curl")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nodejs (>= 20), chromium")
set(CPACK_STRIP_FILES ON)
include(CPack)
