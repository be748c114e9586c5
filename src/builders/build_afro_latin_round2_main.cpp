#include "builders/build_afro_latin_round2.h"
#include "builders/frame.h"

int main() {
  return orvane::builders::standalone_main(orvane::builders::afro_latin_round2::build,
                                           orvane::builders::SECOND_WORDING);
}
