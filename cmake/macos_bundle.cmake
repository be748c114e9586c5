# The macOS application bundle, "Orvane Demo.app" in the build folder, laid out as the system
# and its code signing expect, so that dragging it into Applications is the whole installation:
#   Contents/Info.plist
#   Contents/MacOS/       every program (the tray application is the bundle's executable)
#   Contents/Resources/   the resource folder: orvane-logo.png, sounds/, web/, and orvane.icns
#   Contents/PlugIns/     the classifier, loadable code that is signed with the bundle
# The programs find these folders from their own path (layout_for in src/common/paths.h).
set(ORVANE_BUNDLE "${CMAKE_BINARY_DIR}/Orvane Demo.app")
set(_contents "${ORVANE_BUNDLE}/Contents")

set(MACOSX_BUNDLE_EXECUTABLE_NAME orvane_app_x)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${CMAKE_BINARY_DIR}/bundle/Info.plist)

set(_bundle_programs orvane_demo_bridge orvane_live_sim ${ORVANE_BUILDER_PROGRAMS})
if(TARGET orvane_app_x)
  list(APPEND _bundle_programs orvane_app_x)
endif()
set(_steps)
foreach(_program IN LISTS _bundle_programs)
  list(APPEND _steps COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_program}>
       "${_contents}/MacOS/")
endforeach()
if(TARGET orvane_web_page)
  list(APPEND _steps COMMAND ${CMAKE_COMMAND} -E copy_directory ${ORVANE_BIN_DIR}/web
       "${_contents}/Resources/web")
endif()
# On a Mac the nested code and then the bundle are signed ad hoc (a developer signs with an
# identity of theirs instead). On Linux, scripts/test-macos seals the universal bundle with the
# signer of tools/macsign once the architectures are joined.
find_program(ORVANE_CODESIGN codesign)
if(CMAKE_HOST_APPLE AND ORVANE_CODESIGN)
  foreach(_program IN LISTS _bundle_programs)
    if(NOT _program STREQUAL "orvane_app_x")
      list(APPEND _steps COMMAND ${ORVANE_CODESIGN} --force --sign -
           "${_contents}/MacOS/$<TARGET_FILE_NAME:${_program}>")
    endif()
  endforeach()
  list(APPEND _steps
       COMMAND ${ORVANE_CODESIGN} --force --sign -
               "${_contents}/PlugIns/$<TARGET_FILE_NAME:session_map>"
       COMMAND ${ORVANE_CODESIGN} --force --sign - "${ORVANE_BUNDLE}")
endif()

# Laid out anew at each build, so nothing stale stays inside.
add_custom_target(orvane_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${ORVANE_BUNDLE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_contents}/MacOS" "${_contents}/Resources/sounds"
          "${_contents}/PlugIns"
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/bundle/Info.plist "${_contents}/"
  COMMAND ${CMAKE_COMMAND} -E copy ${ORVANE_BIN_DIR}/orvane-logo.png
          ${ORVANE_ICON_DIR}/orvane.icns "${_contents}/Resources/"
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ORVANE_BIN_DIR}/sounds
          "${_contents}/Resources/sounds"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:session_map> "${_contents}/PlugIns/"
  ${_steps}
  COMMENT "Laying out Orvane Demo.app"
  VERBATIM)
add_dependencies(orvane_bundle ${_bundle_programs} session_map orvane_data orvane_icons)
if(TARGET orvane_web_page)
  add_dependencies(orvane_bundle orvane_web_page)
endif()

# The disk image holds the bundle beside a link to Applications (CPack's DragNDrop).
install(DIRECTORY "${ORVANE_BUNDLE}" DESTINATION . USE_SOURCE_PERMISSIONS)
