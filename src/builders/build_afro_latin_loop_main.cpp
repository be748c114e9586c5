#include "builders/build_afro_latin_loop.h"

int main() {
  return orvane::builders::standalone_main(orvane::builders::afro_latin_loop::build,
                                           orvane::builders::FIRST_WORDING);
}
