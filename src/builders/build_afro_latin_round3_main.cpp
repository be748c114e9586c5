#include "builders/build_afro_latin_round3.h"
#include "builders/frame.h"

int main() {
  return orvane::builders::standalone_main(orvane::builders::afro_latin_round3::build,
                                           orvane::builders::SECOND_WORDING);
}
