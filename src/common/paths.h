// Where the program's files are: its own folder, which is also the resource folder, and the
// classifier's folder beside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// The folder that holds the running executable (paths_posix.cpp, paths_win32.cpp).
std::filesystem::path exe_dir();

// The folder with the shipped data files (orvane-logo.png, sounds/).
std::filesystem::path resource_dir();

// The folder `desktop_app` beside the resource folder, where the classifier lies.
std::filesystem::path plugin_dir();

// The user's own folder for Orvane Demo's data, which an installed copy can always write
// (paths_posix.cpp, paths_win32.cpp): Windows %LOCALAPPDATA%\Orvane Demo, macOS
// ~/Library/Application Support/Orvane Demo, elsewhere $XDG_DATA_HOME/orvane-demo
// (~/.local/share/orvane-demo when that is unset or not absolute). Not created here.
std::filesystem::path user_data_dir();

// The user's folder for the application's log file: Windows %LOCALAPPDATA%\Orvane Demo, macOS
// ~/Library/Logs/Orvane Demo; empty elsewhere, where the log is standard output. Not created here.
std::filesystem::path user_log_dir();

// Where uploaded effect samples are kept, given the resource folder and the user's data folder:
// `resource`/uploaded_fx when this user can write there (a portable or development tree), else
// `user`/uploaded_fx (an installed copy: /opt/orvane-demo/bin, Program Files). Writability is
// tried, not read from permission bits, so ACLs, read-only mounts and root all count as a real
// write would: the folder is made when missing and a file is created in it and removed again.
// The Windows installer also leaves the file `installed-copy` in the resource folder, which
// sends uploads to the user's folder even when the program runs elevated (as the installer's
// last page starts it) and could write Program Files. The user's folder is not created here.
std::filesystem::path upload_dir(const std::filesystem::path& resource,
                                 const std::filesystem::path& user);
// The same for this program (resource_dir(), user_data_dir()), decided once, at first use.
std::filesystem::path upload_dir();

// A path as UTF-8 text, the form it takes in JSON and in log lines on every platform (a
// Windows path's own narrow form is the ANSI code page).
std::string path_utf8(const std::filesystem::path& path);
// The path that UTF-8 text names.
std::filesystem::path utf8_path(std::string_view text);

}  // namespace orvane
