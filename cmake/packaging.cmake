# Installed layout: the programs and the resource folder in bin/ (orvane-logo.png, sounds/, web/),
# the classifier in desktop_app/ beside it, as the programs look for it. CPack packs the same
# tree: a .deb under /opt/orvane-demo, an NSIS installer on Windows, a disk image on macOS.
set(_programs orvane_demo_bridge orvane_live_sim build_hiphop_beat build_afro_latin_loop
              build_hiphop_round2 build_afro_latin_round2 build_afro_latin_round3)
if(TARGET orvane_app_x)
  list(APPEND _programs orvane_app_x)
endif()
# On macOS the application is a bundle (bin/orvane_app_x.app) beside the data it reads.
install(TARGETS ${_programs} RUNTIME DESTINATION bin BUNDLE DESTINATION bin)
install(TARGETS session_map LIBRARY DESTINATION desktop_app RUNTIME DESTINATION desktop_app)
install(FILES ${ORVANE_BIN_DIR}/orvane-logo.png DESTINATION bin)
install(DIRECTORY ${ORVANE_BIN_DIR}/sounds DESTINATION bin)
install(DIRECTORY ${ORVANE_BIN_DIR}/web DESTINATION bin OPTIONAL)

set(CPACK_PACKAGE_NAME orvane-demo)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvane Demo: the chat bridge and builders for Ableton Live 12")
set(CPACK_PACKAGE_CONTACT "Orvane <demo@${ORVANE_SITE_HOST}>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Orvane Demo")
if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_NSIS_DISPLAY_NAME "Orvane Demo")
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Orvane Demo.lnk' '$INSTDIR\\\\bin\\\\orvane_app_x.exe'")
elseif(APPLE)
  set(CPACK_GENERATOR DragNDrop)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/orvane-demo)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
endif()
include(CPack)
