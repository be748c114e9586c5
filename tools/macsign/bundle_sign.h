// Seals an application bundle ad hoc, inside out: every nested program (each file in a code
// location such as Contents/MacOS and Contents/PlugIns, other than the bundle's executable),
// then Contents/_CodeSignature/CodeResources with the default rules, then the executable, which
// binds Info.plist, its requirements and the resource seal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::macsign {

// Signs `app` in place; throws SignError naming the file at fault. Returns one line per file
// signed or sealed, for the log.
std::vector<std::string> sign_bundle(const std::filesystem::path& app);

}  // namespace orvane::macsign
