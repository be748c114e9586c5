/*
 * Runs the beat build as a program of its own.
 */
#include "builders/build_hiphop_beat.h"

int main() {
  return orvane::builders::standalone_main(orvane::builders::hiphop_beat::build,
                                           orvane::builders::FIRST_WORDING);
}
