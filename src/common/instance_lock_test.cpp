// One running copy per user: a second taker is refused while the first lives, in this process or
// another, and a holder that dies without letting go blocks no one.
#include "common/instance_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "common/environment.h"
#include "common/paths.h"
#include "common/process.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;

// A lock name of this run's own, and on POSIX a data folder of its own (XDG_DATA_HOME, which the
// children inherit), so that parallel runs and the user's real application never meet.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "orvane_lock_test_" + std::to_string(std::random_device{}());
    data_ = fs::temp_directory_path() / name_;
    set_env("XDG_DATA_HOME", path_utf8(data_));
  }
  void TearDown() override {
    unset_env("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  // process_probe holding the lock until it is killed; returns once it has said what it got.
  std::string start_holder(std::unique_ptr<ChildProcess>& child) {
    ChildProcess::Options options;
    options.args = {"--hold-lock", name_};
    child = std::make_unique<ChildProcess>(exe_dir() / executable_name("process_probe"), options);
    std::string said;
    char c;
    while (child->read(&c, 1) == 1 && c != '\n') {
      if (c != '\r') said += c;
    }
    return said;
  }

  std::string name_;
  fs::path data_;
};

TEST_F(InstanceLockTest, ASecondTakerInThisProcessIsRefusedUntilTheFirstLetsGo) {
  {
    const InstanceLock first(name_);
    ASSERT_TRUE(first.held());
    const InstanceLock second(name_);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(InstanceLock{name_ + "_other"}.held());
  }
  EXPECT_TRUE(InstanceLock{name_}.held());
}

TEST_F(InstanceLockTest, AnotherProcessHoldsItUntilItIsKilledWithoutLettingGo) {
  std::unique_ptr<ChildProcess> holder;
  ASSERT_EQ(start_holder(holder), "held");
  EXPECT_FALSE(InstanceLock{name_}.held());

  // Killed as a crash would end it: no destructor runs, and on POSIX the lock file stays.
  holder->terminate();
  holder->wait();
  const InstanceLock next(name_);
  EXPECT_TRUE(next.held());

  // And now the other way round: the new holder refuses a second process.
  std::unique_ptr<ChildProcess> late;
  EXPECT_EQ(start_holder(late), "busy");
  late->terminate();
  late->wait();
}

#ifndef _WIN32
TEST_F(InstanceLockTest, AFolderThatCannotBeMadeIsASystemError) {
  fs::create_directories(data_);
  std::ofstream(data_ / "orvane-demo");  // a file where the folder should be
  EXPECT_THROW(InstanceLock{name_}, std::system_error);
}
#endif

}  // namespace
}  // namespace orvane
