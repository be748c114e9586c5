/*
 * Runs the mix build as a program of its own.
 */
#include "builders/build_hiphop_round2.h"
#include "builders/frame.h"

int main() {
  return orvane::builders::standalone_main(orvane::builders::hiphop_round2::build,
                                           orvane::builders::SECOND_WORDING);
}
