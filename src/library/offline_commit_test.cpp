/*
 * Runs OfflineCommit::install on real files in a temporary directory and compares names and
 * contents afterwards. A replacement fsync logs the path behind each descriptor before doing the
 * real flush, which lets one test check the order of flushes. The other tests cover the size
 * limit, replacement, refused arguments, and failures before and after the rename.
 */
#include "library/offline_commit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/user_error.h"
#include "testing/temporary_directory.h"

namespace {

// Every fsync() of this test binary passes through here (the executable's own
// definition wins over the C library's), so a test can see which files were
// flushed, in order, by the path each descriptor had at the time.
std::mutex syncedMutex;
// Shared by the whole binary and guarded by syncedMutex. It grows with each recorded flush, so a
// test clears it before the call it observes.
std::vector<std::string> synced;

}  // namespace

extern "C" int fsync(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target);
  // readlink adds no terminating NUL, so the length bounds the copy. If it fails, the flush still
  // happens but goes unrecorded.
  if (length > 0) {
    const std::lock_guard lock(syncedMutex);
    synced.emplace_back(target, static_cast<std::size_t>(length));
  }
  // Calling fsync by name here would recurse into this definition.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace harmonova {
namespace {

using testing::TemporaryDirectory;

namespace fs = std::filesystem;

const std::string kLibraryFull = "Не удалось сохранить библиотеку. Удали ненужные записи и повтори.";

// A library with a downloaded temporary file and an old index.
class OfflineCommitInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    temporary = dir.write("download.tmp", "audio bytes");
    dir.write("index.json", "[old]");
  }

  [[nodiscard]] fs::path destination() const { return dir.path() / "123.mp3"; }
  [[nodiscard]] fs::path index() const { return dir.path() / "index.json"; }

  // Nothing moved, nothing written.
  void expectUntouched() const {
    // Comparing the whole set also catches a stray file left beside these two.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"download.tmp", "index.json"}));
    EXPECT_EQ(dir.read("download.tmp"), "audio bytes");
    EXPECT_EQ(dir.read("index.json"), "[old]");
  }

  TemporaryDirectory dir;
  fs::path temporary;
};

TEST_F(OfflineCommitInstall, MovesTheFileThenWritesTheIndex) {
  // Exactly the largest index still goes through.
  const std::string data(OfflineCommit::maximumIndexBytes, ' ');
  OfflineCommit::install(temporary, destination(), index(), data);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"123.mp3", "index.json"}));
  EXPECT_EQ(dir.read("123.mp3"), "audio bytes");
  EXPECT_EQ(dir.read("index.json"), data);
}

TEST_F(OfflineCommitInstall, FlushesTheAudioBeforeTheIndexNamesIt) {
  {
    const std::lock_guard lock(syncedMutex);
    synced.clear();
  }
  // syncedMutex must be free here: install ends up in the fsync above, which locks it, and a
  // std::mutex cannot be locked twice by one thread.
  OfflineCommit::install(temporary, destination(), index(), "[new]");
  const std::lock_guard lock(syncedMutex);
  // The size stands for "not found", and each index keeps its first match. With download.tmp
  // logged at 0 and a ".write-" file at 1, the final check is 0 < 1.
  std::size_t audio = synced.size(), indexSide = synced.size();
  for (std::size_t i = 0; i < synced.size(); ++i) {
    // Matching the temporary path also proves the flush came before the rename; afterwards the
    // descriptor would resolve to 123.mp3.
    if (synced[i] == temporary.string() && audio == synced.size()) audio = i;
    if (fs::path(synced[i]).filename().string().starts_with(".write-") && indexSide == synced.size()) indexSide = i;
  }
  ASSERT_LT(audio, synced.size()) << "the audio file was never flushed";
  ASSERT_LT(indexSide, synced.size()) << "the index was never flushed";
  EXPECT_LT(audio, indexSide) << "the audio must reach storage first";
}

TEST_F(OfflineCommitInstall, ReplacesAFileAlreadyAtTheDestination) {
  dir.write("123.mp3", "older download");
  OfflineCommit::install(temporary, destination(), index(), "[new]");
  EXPECT_EQ(dir.read("123.mp3"), "audio bytes");
  EXPECT_EQ(dir.read("index.json"), "[new]");
}

TEST_F(OfflineCommitInstall, RefusesWithoutTouchingAnything) {
  struct Case {
    const char* what;
    fs::path temporary, destination, index;
    std::size_t bytes;
  };
  const fs::path t = temporary, d = destination(), i = index();
  // Each case spoils one argument and keeps the rest valid, so a failure points at one check. The
  // explicit length 7 keeps the NUL and the ".mp3" after it; without it the string would stop at
  // "/1".
  const Case cases[] = {
      {"index one byte too large", t, d, i, OfflineCommit::maximumIndexBytes + 1},
      {"temporary is a web address", "https://example.com/a.mp3", d, i, 2},
      {"destination is a web address", t, "https://example.com/123.mp3", i, 2},
      {"index is a web address", t, d, "https://example.com/index.json", 2},
      {"relative temporary", "download.tmp", d, i, 2},
      {"relative destination", t, "123.mp3", i, 2},
      {"empty index path", t, d, "", 2},
      {"NUL inside a path", t, dir.path().string() + std::string("/1\0.mp3", 7), i, 2},
  };
  for (const Case& c : cases) {
    try {
      OfflineCommit::install(c.temporary, c.destination, c.index, std::string(c.bytes, ' '));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const UserError& error) {
      EXPECT_EQ(error.message(), kLibraryFull) << c.what;
    }
    expectUntouched();
  }
}

TEST_F(OfflineCommitInstall, FailedMoveThrowsItsErrnoAndKeepsTheIndex) {
  try {
    // The missing file already fails at open, so ENOENT comes from there and the rename is never
    // reached.
    OfflineCommit::install(dir.path() / "missing.tmp", destination(), index(), "[new]");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
  }
  expectUntouched();
}

TEST_F(OfflineCommitInstall, FailedIndexWriteTakesTheAudioAwayAgain) {
  // An index path that is a non-empty directory cannot be replaced.
  fs::remove(index());
  fs::create_directory(index());
  dir.write("index.json/previous", "kept");
  // The directory's path still passes the location check, so the audio is renamed first and the
  // error comes from the index write, which leaves the scope guard to clean up.
  EXPECT_THROW(OfflineCommit::install(temporary, destination(), index(), "[new]"), std::system_error);
  // The temporary was moved, and the moved file removed again.
  EXPECT_EQ(dir.names(), std::set<std::string>{"index.json"});
  EXPECT_EQ(dir.read("index.json/previous"), "kept");
}

}  // namespace
}  // namespace harmonova
