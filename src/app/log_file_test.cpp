#include "app/log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/harness.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;

TEST(LogFile, AppendsLinesAndKeepsOnePreviousFileWithinTheLimit) {
  test::TempDir dir;
  const fs::path file = dir.path() / "logs" / "deeper" / "orvane-demo.log";
  {
    LogFile log(file, 40);
    log.write_line("  client connected: 127.0.0.1:5000");  // 36 bytes with its line break
    EXPECT_EQ(read_file(file), "  client connected: 127.0.0.1:5000\n");
    log.write_line("bridge error: x");  // would pass 40: the file moves to .1
    EXPECT_EQ(read_file(file), "bridge error: x\n");
    EXPECT_EQ(read_file(fs::path(file).concat(".1")), "  client connected: 127.0.0.1:5000\n");
  }
  // A second run appends to what is there and counts it towards the limit.
  LogFile again(file, 40);
  again.write_line("second run");
  EXPECT_EQ(read_file(file), "bridge error: x\nsecond run\n");
  again.write_line("third line, long enough to pass the limit");
  EXPECT_EQ(read_file(file), "third line, long enough to pass the limit\n");
  EXPECT_EQ(read_file(fs::path(file).concat(".1")), "bridge error: x\nsecond run\n");
  EXPECT_FALSE(fs::exists(fs::path(file).concat(".2")));
}

TEST(LogFile, AFolderThatCannotBeMadeLeavesTheLogOffQuietly) {
  test::TempDir dir;
  test::write_file(dir.path() / "not-a-folder", "x");
  LogFile log(dir.path() / "not-a-folder" / "orvane-demo.log");
  log.write_line("nowhere to go");  // neither throws nor crashes
  EXPECT_EQ(read_file(dir.path() / "not-a-folder"), "x");
}

}  // namespace
}  // namespace orvane::app
