// Where the program's files are: its own folder, which is also the resource folder, and the
// classifier's folder beside it.
#pragma once

#include <filesystem>

namespace orvane {

// The folder that holds the running executable.
std::filesystem::path exe_dir();

// The folder with the shipped data files (orvane-logo.png, sounds/); uploaded_fx is made in it.
std::filesystem::path resource_dir();

// The folder `desktop_app` beside the resource folder, where the classifier lies.
std::filesystem::path plugin_dir();

}  // namespace orvane
