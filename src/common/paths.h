// Where the program's files are: the resource folder, the classifier's folder and the uploads'
// folder, from the folder that holds the executable.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane {

// The folder that holds the running executable (paths_posix.cpp, paths_win32.cpp).
std::filesystem::path exe_dir();

// Where a program's files are, decided from the folder that holds its executable alone, so
// that every system's rule is one function that every system's tests run.
struct Layout {
  std::filesystem::path resources;  // the shipped data: orvane-logo.png, sounds/, web/
  std::filesystem::path plugins;    // the classifier's folder
  // Where uploaded effect samples go: the first of these that this user can write; the last is
  // taken without trying. Empty when the only choice, the user's folder, is unknown.
  std::vector<std::filesystem::path> uploads;
};

// The layout of a program whose executable lies in `exe_dir`, given whether that folder holds
// the Windows installer's marker `installed-copy` and the user's data folder (user_data_dir;
// empty when unknown, and then never a choice for uploads):
// - a macOS application bundle (Name.app/Contents/MacOS): the data in Contents/Resources, the
//   classifier in Contents/PlugIns, where the system expects loadable code and signs it with
//   the bundle, and uploads always in the user's folder, since a bundle is never written to;
// - any other folder: the data in it, the classifier in `desktop_app` beside it, and uploads in
//   its own `uploaded_fx` while this user can write there (a portable or development tree),
//   else in the user's folder (/opt/orvane-demo/bin, Program Files). A copy the Windows
//   installer laid out keeps uploads in the user's folder even when it runs elevated (as the
//   installer's last page starts it) and could write Program Files.
Layout layout_for(const std::filesystem::path& exe_dir, bool installed_copy,
                  const std::filesystem::path& user_data);

// This program's layout, decided once, at first use: layout_for(exe_dir(), ...) with the
// marker looked for and user_data_dir() (none when the user has no home folder to be found).
const Layout& program_layout();

// The folder with the shipped data files (orvane-logo.png, sounds/).
std::filesystem::path resource_dir();

// The folder where the classifier lies.
std::filesystem::path plugin_dir();

// The user's own folder for Orvane Demo's data, which an installed copy can always write
// (paths_posix.cpp, paths_win32.cpp): Windows %LOCALAPPDATA%\Orvane Demo, macOS
// ~/Library/Application Support/Orvane Demo, elsewhere $XDG_DATA_HOME/orvane-demo
// (~/.local/share/orvane-demo when that is unset or not absolute). Not created here.
std::filesystem::path user_data_dir();

// The user's folder for the application's log file: Windows %LOCALAPPDATA%\Orvane Demo, macOS
// ~/Library/Logs/Orvane Demo; empty elsewhere, where the log is standard output. Not created here.
std::filesystem::path user_log_dir();

// What trying to write in `folder` says: made when missing, then a file created in it and
// removed again; no error when that worked. Writability is tried, not read from permission
// bits, so ACLs, read-only mounts and root all count as a real write would.
std::error_code try_write_in(const std::filesystem::path& folder);
// Creates the new file `file` and removes it again (paths_posix.cpp, paths_win32.cpp).
std::error_code create_probe(const std::filesystem::path& file);
// Whether a write's failure means this user cannot write there at all: permission denied or a
// read-only file system. Every other failure may pass.
bool cannot_write(std::error_code ec);

// The first of `layout.uploads` where `probe` finds a write possible, passing over those where
// this user cannot write (cannot_write), else the last, neither tried nor created here. Any
// other failure throws std::system_error with it. No choice at all throws too.
std::filesystem::path upload_dir(
    const Layout& layout,
    const std::function<std::error_code(const std::filesystem::path&)>& probe = try_write_in);
// The same for this program. A decision is kept for the life of the process; a failure is
// not, and the next call tries again.
std::filesystem::path upload_dir();

// A path as UTF-8 text, the form it takes in JSON and in log lines on every platform (a
// Windows path's own narrow form is the ANSI code page).
std::string path_utf8(const std::filesystem::path& path);
// The path that UTF-8 text names.
std::filesystem::path utf8_path(std::string_view text);

}  // namespace orvane
