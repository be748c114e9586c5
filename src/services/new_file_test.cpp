#include "services/new_file.h"

#include <gtest/gtest.h>

#include <set>

#include "support/harness.h"

namespace orvane::chat {
namespace {
namespace fs = std::filesystem;

// Whatever holds the name already (a file, a folder, a link to a file outside, a link to a
// place outside where nothing is yet) is neither written nor followed.
TEST(NewFile, NeverWritesWhereSomethingIsOrThroughALink) {
  test::TempDir inside, outside;
  const fs::path target = outside.path() / "target";
  const fs::path missing = outside.path() / "missing";
  test::write_file(target, "theirs");
  test::write_file(inside.path() / "file", "old");
  fs::create_directory(inside.path() / "folder");
  try {
    fs::create_symlink(target, inside.path() / "link");
    fs::create_symlink(missing, inside.path() / "dangling");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "no symbolic links here: " << e.what();
  }
  for (const char* name : {"file", "folder", "link", "dangling"}) {
    EXPECT_FALSE(write_new_file(inside.path() / name, "bytes")) << name;
  }
  EXPECT_EQ(test::read_file(inside.path() / "file"), "old");
  EXPECT_EQ(test::read_file(target), "theirs");
  EXPECT_FALSE(fs::exists(missing));

  EXPECT_TRUE(write_new_file(inside.path() / "new", "bytes"));
  EXPECT_EQ(test::read_file(inside.path() / "new"), "bytes");
  EXPECT_THROW(write_new_file(inside.path() / "no folder" / "x", "bytes"), std::system_error);
}

TEST(NewFile, RandomBytesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string bytes(16, '\0');
    random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace orvane::chat
