/*
 * Runs PosixShareFiles against a real temporary directory and checks the results on disk: the
 * exact mode of a new directory, the refusal of names already taken, and a removal that leaves the
 * targets of links alone.
 */
#include "platform/linux/posix_share_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using testing::TemporaryDirectory;

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  // lstat reports on a link itself, not its target. The failure value lies outside the 07777 mask,
  // so it can't equal a real mode.
  if (::lstat(path.c_str(), &info) != 0) return 0xFFFF;
  return info.st_mode & 07777;
}

TEST(PosixShareFiles, DirectoryIsPrivateWhateverTheUmask) {
  TemporaryDirectory root;
  PosixShareFiles files;
  // mkdir alone would give 0700 & ~0277 = 0500; the owner's write bit comes back only through the
  // chmod after it. The umask belongs to the whole process, so it is restored before the check.
  const mode_t previous = ::umask(0277);  // would leave only read for the owner
  files.createPrivateDirectory(root.path() / "share");
  ::umask(previous);
  EXPECT_EQ(modeOf(root.path() / "share"), 0700u);
}

TEST(PosixShareFiles, CreationRefusesAnythingAlreadyThere) {
  TemporaryDirectory root;
  PosixShareFiles files;
  root.write("file", "x");
  fs::create_directory(root.path() / "directory");
  // The target doesn't exist, so a creation that followed the link would show up as "elsewhere".
  fs::create_symlink(root.path() / "elsewhere", root.path() / "dangling");
  for (const char* name : {"file", "directory", "dangling"}) {
    EXPECT_THROW(files.createPrivateDirectory(root.path() / name), std::system_error) << name;
  }
  EXPECT_FALSE(fs::exists(root.path() / "elsewhere"));  // the link was not followed
  // Only the last path component is created; a missing parent is an error.
  EXPECT_THROW(files.createPrivateDirectory(root.path() / "missing" / "share"), std::system_error);
}

TEST(PosixShareFiles, WritesTheWholeFileAndRemovesTheDirectoryWithoutFollowingLinks) {
  TemporaryDirectory root;
  PosixShareFiles files;
  const fs::path directory = root.path() / "share";
  files.createPrivateDirectory(directory);
  files.writeFile(directory / "profile.json", "{\"a\":1}");
  EXPECT_EQ(root.read("share/profile.json"), "{\"a\":1}");
  EXPECT_EQ(root.names("share"), std::set<std::string>{"profile.json"});  // no side file left

  root.write("outside", "keep");
  fs::create_symlink(root.path() / "outside", directory / "link");
  files.removeAll(directory);
  EXPECT_FALSE(fs::exists(directory));
  EXPECT_EQ(root.read("outside"), "keep");
  files.removeAll(directory);  // already gone: nothing to report
}

}  // namespace
}  // namespace harmonova
