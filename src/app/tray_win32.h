// The Windows tray's parts that need no running shell: the image through WIC and the popup
// menu built from the shared model. tray_win32.cpp.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <vector>

#include "app/tray_menu.h"

namespace orvane::app {

// Command ids of the popup's entries: the status entry's, then one per action.
inline constexpr UINT ID_STATUS = 1;
inline constexpr UINT ID_OPEN = 2;
inline constexpr UINT ID_QUIT = 3;

// orvane-logo.png from `dir` decoded through WIC when it is a regular file that decodes;
// otherwise fallback_icon(). Needs COM initialised on the calling thread.
IconImage load_icon_image(const std::filesystem::path& dir);

// A popup menu with the entries in order, disabled ones greyed. The caller destroys it.
HMENU build_popup(const std::vector<MenuEntry>& entries);

}  // namespace orvane::app
