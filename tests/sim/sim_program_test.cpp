// orvane_live_sim as a program: what a client receives, what the record file holds, and what the
// options change.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio.hpp>

#include "live/bridge.h"
#include "support/sim.h"

// Absolute paths of files that need not exist: on Windows an absolute path has a drive.
#ifdef _WIN32
#define DRIVE "C:"
#else
// The compiler joins this with the path literal written next to it, as in DRIVE "/s/Choir.wav", so
// both branches must define a string literal and not a variable.
#define DRIVE ""
#endif

namespace orvane {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

using test::Sim;

// A client that writes raw bytes and reads reply lines.
class Raw {
 public:
  explicit Raw(int port) : sock_(ctx_) {
    sock_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), asio::ip::port_type(port)));
  }
  // Sends the bytes and blocks until one reply line is in, so `bytes` must hold exactly one
  // complete command line. read_until may take in more than the line: n counts up to and including
  // the newline, the returned line leaves that newline out, and whatever follows stays in buf_ for
  // the next call.
  std::string exchange(const std::string& bytes) {
    asio::write(sock_, asio::buffer(bytes));
    const std::size_t n = asio::read_until(sock_, buf_, '\n');
    std::string line(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + n - 1);
    buf_.consume(n);
    return line;
  }

 private:
  // Declared before the socket because members are built in this order and destroyed in reverse:
  // sock_ needs a living context at both ends.
  asio::io_context ctx_;
  tcp::socket sock_;
  asio::streambuf buf_;
};

// Each exchange waits for its reply before the next begins, so the order of lines in the record is
// fixed although two connections are open.
TEST(SimProgram, RecordsEveryLineAsReceivedPerConnection) {
  test::TempDir dir;
  const auto record = dir.path() / "record.txt";
  Sim sim({"--record", record.string(), "--tracks", "Kick,Keys:midi"});
  Raw a(sim.port());
  Raw b(sim.port());  // both open at once
  EXPECT_EQ(a.exchange("{\"action\":\"get_session_info\"}\n"),
            R"({"status": "ok", "tempo": 120.0, "signature_num": 4, "signature_den": 4, )"
            R"("track_count": 2, "is_playing": false, "loop": false})");
  // The name mixes an escaped character with raw UTF-8 bytes, and the line ends in CR LF: the
  // record must keep all of that as sent. The index is 2 because Kick and Keys hold 0 and 1.
  EXPECT_EQ(b.exchange("{\"action\": \"create_track\", \"name\": \"B\\u00e4ss \xe2\x99\xaa\", "
                       "\"type\": \"audio\"}\r\n"),
            R"({"status": "ok", "index": 2})");
  // A malformed line is answered and the connection goes on.
  EXPECT_NE(a.exchange("hello\n").find(R"("status": "error")"), std::string::npos);
  // Asked on the first connection about the track the second one made: both work on the same set.
  // The reply escapes both special characters, whichever way they came in.
  EXPECT_EQ(
      a.exchange("{\"action\": \"get_track_info\", \"track_index\": 2}\n"),
      R"({"status": "ok", "track": {"index": 2, "name": "B\u00e4ss \u266a", "type": "audio", )"
      R"("color": 0, "volume": 0.85, "panning": 0.0, "device_count": 0, )"
      R"("arrangement_clip_count": 0}})");
  // Read while the simulator still runs, so a line has to be in the file by the time its reply
  // arrives. The number before the tab tells the connections apart.
  EXPECT_EQ(test::read_file(record),
            "1\t{\"action\":\"get_session_info\"}\n"
            "2\t{\"action\": \"create_track\", \"name\": \"B\\u00e4ss \xe2\x99\xaa\", "
            "\"type\": \"audio\"}\r\n"
            "1\thello\n"
            "1\t{\"action\": \"get_track_info\", \"track_index\": 2}\n");
}

TEST(SimProgram, BatchOrOneByOne) {
  const Json commands = Json::parse(R"([{"action": "play"}, {"action": "set_tempo", "bpm": 88}])");
  for (const bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "batch" : "--no-batch");
    test::TempDir dir;
    const auto record = dir.path() / "record.txt";
    std::vector<std::string> args = {"--record", record.string()};
    if (!batch) args.push_back("--no-batch");
    Sim sim(args);
    live::Bridge bridge(20s, "127.0.0.1", sim.port());
    bridge.open();
    // The caller gets the same replies in both modes; only the record shows how the commands
    // travelled.
    EXPECT_EQ(bridge.batch(commands), Json::parse(R"([{"status": "ok"}, {"status": "ok"}])"));
    const Json state = bridge.send("sim_state")["state"];
    EXPECT_EQ(state["tempo"], 88.0);
    EXPECT_EQ(state["is_playing"], true);
    const std::string batch_line =
        "1\t{\"action\": \"batch\", \"commands\": [{\"action\": \"play\"}, {\"action\": "
        "\"set_tempo\", \"bpm\": 88}]}\n";
    // The batch line is recorded in both modes, since the bridge tries it first. With --no-batch
    // the two commands then follow singly on the same connection.
    EXPECT_EQ(test::read_file(record), batch ? batch_line + "1\t{\"action\": \"sim_state\"}\n"
                                             : batch_line +
                                                   "1\t{\"action\": \"play\"}\n"
                                                   "1\t{\"action\": \"set_tempo\", \"bpm\": 88}\n"
                                                   "1\t{\"action\": \"sim_state\"}\n");
  }
}

TEST(SimProgram, CloseAfterDropsTheNthCommandOfEachConnection) {
  test::TempDir dir;
  const auto record = dir.path() / "record.txt";
  Sim sim({"--close-after", "2", "--record", record.string()});
  live::Bridge bridge(20s, "127.0.0.1", sim.port());
  bridge.open();
  EXPECT_EQ(bridge.send("get_tracks")["status"], "ok");
  // The second command on this connection gets no reply, which the bridge reports as an empty
  // object and not as an exception.
  EXPECT_EQ(bridge.send("create_track", {{"name", "X"}, {"type", "audio"}}), Json::object());
  live::OneShot shot(2s, sim.port());
  // A new connection starts its own count, so its first command is answered and only its second is
  // dropped. The record below holds the dropped commands too.
  EXPECT_EQ(shot.cmd({{"action", "get_session_info"}})["track_count"], 0);  // not carried out
  EXPECT_ANY_THROW(shot.cmd({{"action", "get_session_info"}}));
  EXPECT_EQ(test::read_file(record),
            "1\t{\"action\": \"get_tracks\"}\n"
            "1\t{\"action\": \"create_track\", \"name\": \"X\", \"type\": \"audio\"}\n"
            "2\t{\"action\": \"get_session_info\"}\n"
            "2\t{\"action\": \"get_session_info\"}\n");
}

TEST(SimProgram, GarbageAfterSpoilsOnlyTheNthReply) {
  Sim sim({"--garbage-after", "1"});
  live::Bridge bridge(20s, "127.0.0.1", sim.port());
  bridge.open();
  EXPECT_EQ(bridge.send("create_track", {{"name", "X"}, {"type", "audio"}}), Json::object());
  // Were the bridge to reconnect after the spoiled reply, this would be the first reply of a new
  // connection and spoiled as well, as the one-shot's is below.
  EXPECT_EQ(bridge.send("get_session_info")["track_count"], 1);  // the first was carried out
  live::OneShot shot(2s, sim.port());
  EXPECT_ANY_THROW(shot.cmd({{"action", "get_session_info"}}));
}

TEST(SimProgram, LatencyBeyondTheLimitIsATimeOut) {
  Sim sim({"--latency-ms", "400"});
  live::Bridge bridge(100ms, "127.0.0.1", sim.port());
  // Outside the try, so that a failure to connect is not taken for the time-out under test.
  bridge.open();
  try {
    bridge.send("get_tracks");
    FAIL() << "answered within the limit";
  } catch (const std::system_error& e) {
    // Other network failures arrive as the same exception type; only the code tells a time-out
    // from them.
    EXPECT_EQ(e.code(), asio::error::timed_out);
  }
}

TEST(SimProgram, PictureOnRequestAndAtExit) {
  Sim sim({"--tracks", "Drums:midi,Choir", "--picture-at-exit"});
  {
    live::Bridge bridge(20s, "127.0.0.1", sim.port());
    bridge.open();
    bridge.send("load_browser_item", {{"target_track_index", 0},
                                      {"path", Json::array({"drums"})},
                                      {"filename", "808 Core Kit.adg"}});
    bridge.send("create_audio_clip",
                {{"track_index", 1}, {"file_path", DRIVE "/s/Choir.wav"}, {"bar", 2}});
    const std::string picture = bridge.send("sim_picture")["picture"];
    EXPECT_NE(picture.find("808 Core Kit"), std::string::npos) << picture;
  }
  // Matches the Choir track's row in the printed picture: the clip placed at bar 2 is expected as
  // the 1 in the second place of |.1..|.
  const auto row = [](const std::string& l) {
    return l.find("Choir") != std::string::npos && l.find("|.1..|") != std::string::npos;
  };
  const auto first = sim.program().wait_line(row, 5s);
  ASSERT_TRUE(first);  // printed for the request
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot ask another program to end: the picture at exit is untested";
#endif
  // An exit status of 0 shows that the program handles the signal and ends by itself; the default
  // action would kill it before it could print.
  sim.program().signal(SIGTERM);
  EXPECT_EQ(sim.program().wait_exit(10s), 0);
  // The search starts one past the first match, so the row printed for the request cannot count as
  // the one printed at exit.
  EXPECT_TRUE(sim.program().wait_line(row, 1s, *first + 1));  // and again at exit
}

TEST(SimProgram, BadOptionsAndBusyPortFail) {
  // In turn: a port that is no number, an unknown option, an option without its value and an
  // unknown track type. Each ends with status 2 and the usage text, while a busy port below gives
  // status 1.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--port", "abc"}, {"--bogus"}, {"--latency-ms"}, {"--tracks", "A:video"}}) {
    test::Program p(test::bin_dir() / "orvane_live_sim", {args, {}, {}, {}});
    EXPECT_EQ(p.wait_exit(10s), 2);
    EXPECT_TRUE(p.wait_for("usage: orvane_live_sim", 1s));
  }
  // Stays alive to the end of the test and so keeps its port taken while the second program asks
  // for the same one.
  Sim first;
  test::Program second(test::bin_dir() / "orvane_live_sim",
                       {{"--port", std::to_string(first.port())}, {}, {}, {}});
  EXPECT_EQ(second.wait_exit(10s), 1);
  EXPECT_TRUE(second.wait_for("cannot listen on 127.0.0.1:" + std::to_string(first.port()), 1s));
}

}  // namespace
}  // namespace orvane
