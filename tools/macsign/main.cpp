// orvane_macsign APP: seals a macOS application bundle ad hoc, as the system's signing tool does
// with --force --deep --sign -, on the machine that builds it. Exit status 1 and one line naming
// the file at fault when it cannot.
#include <iostream>

#include "bundle_sign.h"
#include "macho_sign.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvane_macsign APP\n";
    return 2;
  }
  try {
    for (const std::string& line : orvane::macsign::sign_bundle(argv[1])) {
      std::cout << line << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "orvane_macsign: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
