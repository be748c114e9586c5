// The arrangement's reading of the chat's plan: any JSON either reads into sections, placements
// and effects or is refused with std::invalid_argument; the section starts follow from the bars.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "fuzz_connection.h"
#include "services/arrangement.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 16 bytes, when there are that many, are a loop length and a signature.
  if (size >= 16) {
    double beats, per_bar;
    std::memcpy(&beats, data, 8);
    std::memcpy(&per_bar, data + 8, 8);
    try {
      const std::int64_t bars = chat::loop_bars(beats, per_bar);
      FUZZ_CHECK(bars >= 1);
    } catch (const std::runtime_error&) {
      FUZZ_CHECK(!(std::fabs(beats / per_bar) <= 1e15));
    }
  }

  const Json plan = read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (plan.is_discarded()) return 0;
  chat::Plan read;
  try {
    read = chat::read_plan(plan);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  try {
    const auto starts = chat::section_starts(read.section_bars);
    FUZZ_CHECK(starts.size() == read.section_bars.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      FUZZ_CHECK(starts[i] == (i == 0 ? 1 : starts[i - 1] + read.section_bars[i - 1]));
    }
  } catch (const std::invalid_argument&) {
    // A song whose bars do not fit in a whole number.
  }
  return 0;
}
