/*
 * Checks the file replacement against a real temporary directory: successful writes, a rename that
 * fails, and a parent that does not exist. Each test also compares the directory's names, so a
 * side file left behind would fail it.
 */
#include "base/atomic_file.h"

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using testing::TemporaryDirectory;

namespace fs = std::filesystem;

TEST(AtomicFile, CreatesAndReplacesWithoutLeavingASideFile) {
  const TemporaryDirectory dir;
  AtomicFile::write(dir.path() / "index.json", "[1]");
  EXPECT_EQ(dir.read("index.json"), "[1]");
  // The explicit length 4 keeps the NUL and the x after it; built from the literal alone, the
  // string would stop at "[]".
  AtomicFile::write(dir.path() / "index.json", std::string("[]\0x", 4));
  EXPECT_EQ(dir.read("index.json"), std::string("[]\0x", 4));  // bytes, not a C string
  AtomicFile::write(dir.path() / "index.json", "");
  EXPECT_EQ(dir.read("index.json"), "");
  EXPECT_EQ(dir.names(), std::set<std::string>{"index.json"});
}

TEST(AtomicFile, FailedWriteKeepsTheTargetAndRemovesTheSideFile) {
  const TemporaryDirectory dir;
  // A non-empty directory cannot be replaced by a file, so the final rename fails.
  fs::create_directory(dir.path() / "index.json");
  dir.write("index.json/kept", "old");
  try {
    AtomicFile::write(dir.path() / "index.json", "[]");
    // Reached only when write() returns without throwing; FAIL() then ends the test.
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().category(), std::generic_category());
    EXPECT_NE(error.code().value(), 0);
  }
  EXPECT_EQ(dir.read("index.json/kept"), "old");
  EXPECT_EQ(dir.names(), std::set<std::string>{"index.json"});
}

TEST(AtomicFile, MissingDirectoryThrowsEnoent) {
  const TemporaryDirectory dir;
  try {
    AtomicFile::write(dir.path() / "missing" / "index.json", "[]");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    // Comparing whole error codes checks category and value together.
    EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
  }
  // The missing parent must not have been created on the way either.
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace harmonova
