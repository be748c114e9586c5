# Installed layout: the programs and the resource folder in bin/ (orvane-logo.png, sounds/, web/),
# the classifier in desktop_app/ beside it, as the programs look for it. CPack packs the same
# tree: a .deb under /opt/orvane-demo, an NSIS installer on Windows; on macOS a disk image holds
# the application bundle.
set(_programs orvane_demo_bridge orvane_live_sim ${ORVANE_BUILDER_PROGRAMS})
if(TARGET orvane_app_x)
  list(APPEND _programs orvane_app_x)
endif()
if(APPLE)
  # On macOS everything lives inside the application bundle.
  include(${CMAKE_CURRENT_LIST_DIR}/macos_bundle.cmake)
else()
  install(TARGETS ${_programs} RUNTIME DESTINATION bin)
  install(TARGETS session_map LIBRARY DESTINATION desktop_app RUNTIME DESTINATION desktop_app)
  install(FILES ${ORVANE_BIN_DIR}/orvane-logo.png DESTINATION bin)
  install(DIRECTORY ${ORVANE_BIN_DIR}/sounds DESTINATION bin)
  install(DIRECTORY ${ORVANE_BIN_DIR}/web DESTINATION bin OPTIONAL)
endif()

set(CPACK_PACKAGE_NAME orvane-demo)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvane Demo: the chat bridge and builders for Ableton Live 12")
set(CPACK_PACKAGE_CONTACT "Orvane <demo@${ORVANE_SITE_HOST}>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Orvane Demo")
if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  # Our own installer script (cmake/nsis/NSIS.template.in) in place of CPack's.
  set(CPACK_NSIS_MUI_ICON ${ORVANE_ICON_DIR}/orvane.ico)
  set(CPACK_NSIS_MUI_UNIICON ${ORVANE_ICON_DIR}/orvane.ico)
  set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${ORVANE_ICON_DIR}/wizard.bmp)
  set(CPACK_NSIS_URL_INFO_ABOUT "https://${ORVANE_SITE_HOST}/demo")
  list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake/nsis)
elseif(APPLE)
  set(CPACK_GENERATOR DragNDrop)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/orvane-demo)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The status texts in the tray carry emoji, which need a colour emoji font to show.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
  # Staged with DESTDIR, so that the menu entry below can go to /usr/share beside the tree.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
  if(TARGET orvane_app_x)
    # The menu entry and its icon belong to the system's folders, where desktops look for them:
    # installed only when staging a package (DESTDIR), never by a plain install into a folder.
    set(ORVANE_APP_INSTALLED ${CPACK_PACKAGING_INSTALL_PREFIX}/bin/orvane_app_x)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane-demo.desktop.in
                   ${CMAKE_BINARY_DIR}/packaging/orvane-demo.desktop @ONLY)
    # The entry also handles "orvane-demo:" links, with which the demo page starts the application.
    install(CODE "set(_desktop_entry \"${CMAKE_BINARY_DIR}/packaging/orvane-demo.desktop\")
                  set(_icons \"${ORVANE_ICON_DIR}/hicolor\")")
    install(CODE [[
      if(NOT "$ENV{DESTDIR}" STREQUAL "")
        file(INSTALL DESTINATION /usr/share/applications TYPE FILE FILES "${_desktop_entry}")
        file(INSTALL DESTINATION /usr/share/icons TYPE DIRECTORY FILES "${_icons}")
      endif()
    ]])
  endif()
endif()
include(CPack)
