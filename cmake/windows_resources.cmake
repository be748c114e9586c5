# Windows resources of every shipped program: version information (Explorer's properties, Task
# Manager, "Installed apps"), the application manifest, and for the tray program the product's
# icon. Compiled by windres (mingw-w64) or rc (MSVC). Included once every program is declared.
if(NOT WIN32)
  return()
endif()
enable_language(RC)

set(ORVANE_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows/orvane.manifest)

# orvane_windows_resources(TARGET DESCRIPTION [ICON])
function(orvane_windows_resources target description)
  cmake_parse_arguments(R "ICON" "" "" ${ARGN})
  set(ORVANE_RC_NAME ${target})
  set(ORVANE_RC_DESCRIPTION ${description})
  set(ORVANE_RC_ICON "")
  set(_depends ${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in)
  if(R_ICON)
    set(ORVANE_RC_ICON "1 ICON \"${ORVANE_ICON_DIR}/orvane.ico\"")
    list(APPEND _depends ${ORVANE_ICON_DIR}/orvane.ico)
    add_dependencies(${target} orvane_icons)
  endif()
  if(MSVC)
    # The linker writes a manifest of its own; ours is merged into it by mt.
    set(ORVANE_RC_MANIFEST "")
    target_sources(${target} PRIVATE ${ORVANE_MANIFEST})
  else()
    set(ORVANE_RC_MANIFEST "1 24 \"${ORVANE_MANIFEST}\"")  # CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST
    list(APPEND _depends ${ORVANE_MANIFEST})
  endif()
  set(_rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in ${_rc} @ONLY)
  set_source_files_properties(${_rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS
                                                                           "${_depends}")
  target_sources(${target} PRIVATE ${_rc})
endfunction()

# Each program and the description that Windows shows for it.
set(_descriptions
    orvane_demo_bridge "Orvane Demo chat bridge"
    orvane_live_sim "Orvane Demo stand-in for Ableton Live"
    build_hiphop_beat "Orvane Demo hip-hop beat builder"
    build_hiphop_round2 "Orvane Demo hip-hop mix builder"
    build_afro_latin_loop "Orvane Demo Afro Latin loop builder"
    build_afro_latin_round2 "Orvane Demo Afro Latin mix builder"
    build_afro_latin_round3 "Orvane Demo Afro Latin effects builder")
while(_descriptions)
  list(POP_FRONT _descriptions _target _description)
  if(NOT TARGET ${_target})
    message(FATAL_ERROR "${_target} is described in ${CMAKE_CURRENT_LIST_FILE} but not built")
  endif()
  orvane_windows_resources(${_target} "${_description}")
endwhile()
foreach(_target IN LISTS ORVANE_BUILDER_PROGRAMS)
  get_target_property(_sources ${_target} SOURCES)
  if(NOT _sources MATCHES "\\.rc")
    message(FATAL_ERROR "${_target} has no Windows description: add it to ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
if(TARGET orvane_app_x)
  # Task Manager and the notification area's settings name the process by this description.
  orvane_windows_resources(orvane_app_x "Orvane Demo" ICON)
endif()

# The cross build's programs, their version information, manifest and icon, read back from the
# built files by Debian's python3-pefile (scripts/setup --windows).
if(ORVANE_BUILD_TESTS AND CMAKE_HOST_UNIX)
  add_test(NAME windows_resources_test
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/app/windows_resources_test.py
                   ${ORVANE_BIN_DIR} ${PROJECT_VERSION})
endif()
