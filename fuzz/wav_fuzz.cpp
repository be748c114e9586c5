// The WAV header walk over arbitrary file contents: either nothing, or a PCM format with every
// field usable for the length in seconds.
#include <cstdint>
#include <sstream>
#include <string>

#include "builders/wav_header.h"
#include "fuzz_connection.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const auto header = builders::read_wav_header(in);
  if (!header) return 0;
  FUZZ_CHECK(size >= 12 + 8 + 16 + 8);
  FUZZ_CHECK(header->channels > 0 && header->bits_per_sample > 0 && header->sample_rate > 0);
  const std::uint64_t frame_bytes = header->channels * ((header->bits_per_sample + 7u) / 8u);
  FUZZ_CHECK(header->frames <= 0xFFFFFFFFull / frame_bytes);
  return 0;
}
