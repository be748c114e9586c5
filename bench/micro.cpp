// Micro-benchmarks of the three hot routines, each beside a peer doing the same job: the wire
// writer beside the JSON library's own writer, the Base64 decoder beside OpenSSL's, the frame
// reader beside a bare copy of the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/wire_json.h"
#include "net/connection.h"
#include "net/frames.h"
#include "services/fx_store.h"
#include "support/base64_encode.h"
#include "ws_client.h"

namespace {

using orvane::Json;

// A builder's command: the kind of object the bridge writes most.
Json command() {
  return Json{
      {"action", "add_notes"},
      {"track_index", 2},
      {"clip_index", 0},
      {"notes",
       Json::array({Json{{"pitch", 36}, {"start", 0.0}, {"length", 0.25}, {"velocity", 112}},
                    Json{{"pitch", 38}, {"start", 1.0}, {"length", 0.25}, {"velocity", 96}},
                    Json{{"pitch", 42}, {"start", 0.5}, {"length", 0.125}, {"velocity", 70}}})},
      {"name", "Drums \u2014 \u05ea\u05d5\u05e4\u05d9\u05dd"}};
}

void BM_wire_writer(benchmark::State& state) {
  const Json j = command();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::to_wire(j));
}
BENCHMARK(BM_wire_writer);

void BM_wire_writer_peer_json_dump(benchmark::State& state) {
  const Json j = command();
  for (auto _ : state) benchmark::DoNotOptimize(j.dump(-1, ' ', true));
}
BENCHMARK(BM_wire_writer_peer_json_dump);

std::string b64_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) raw[i] = static_cast<char>(i * 2654435761u >> 13);
  return orvane::test::base64(raw);
}

constexpr std::size_t B64_BYTES = 1 << 20;

void BM_base64_decode(benchmark::State& state) {
  const std::string text = b64_text(B64_BYTES);
  for (auto _ : state) benchmark::DoNotOptimize(orvane::chat::base64_decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_base64_decode);

void BM_base64_decode_peer_openssl(benchmark::State& state) {
  const std::string text = b64_text(B64_BYTES);
  for (auto _ : state) {
    std::string out(text.size() / 4 * 3, '\0');
    benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                             reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_base64_decode_peer_openssl);

// The bytes of one frame, handed out in reads of at most 64 KiB as a socket would.
class MemoryConnection final : public orvane::chat::Connection {
 public:
  explicit MemoryConnection(const std::string& bytes) : bytes_(bytes) {}
  std::size_t read_some(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, bytes_.size() - at_, std::size_t{65536}});
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }
  void write_all(std::string_view) override {}
  void close() noexcept override {}
  std::string peer() const override { return "bench"; }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

void BM_frame_reader(benchmark::State& state) {
  const std::string frame =
      orvane::bench::masked_frame(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) {
    MemoryConnection conn(frame);
    benchmark::DoNotOptimize(orvane::chat::recv_frame(conn));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_frame_reader)->Arg(32)->Arg(1 << 20);

// The floor under any frame reader: the same bytes read out in the same pieces, nothing else.
void BM_frame_reader_peer_copy(benchmark::State& state) {
  const std::string frame =
      orvane::bench::masked_frame(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) {
    MemoryConnection conn(frame);
    std::string out(frame.size(), '\0');
    for (std::size_t got = 0; got < out.size();)
      got += conn.read_some(out.data() + got, out.size() - got);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_frame_reader_peer_copy)->Arg(32)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
