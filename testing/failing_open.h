// FailingOpen: open() of one path fails with a chosen errno while the object
// lives, so a test shows what a reader does when a file it needs cannot be
// opened for a reason other than its absence (EMFILE, EACCES). Tests run as
// root, which no file mode stops, so the failure is injected at the call.
//
// The hook itself (failing_open.cpp) is the object library
// harmonova_failing_open: a definition of open() in the test program, which
// wins over the C library's, linked only into the test binaries that use it.
// Every other open() goes on to the real one. Only calls through open()
// are seen (not fopen() or std::ifstream, which the C library opens inside).
//
//   const testing::FailingOpen busy(dir / "index.json", EMFILE);
//   EXPECT_EQ(LocalAudioFiles::readIndex(dir / "index.json").state, LocalAudioFiles::Index::State::kept);
//
// Any thread may call open() meanwhile; make and drop these on the test thread.
#pragma once

#include <filesystem>

namespace harmonova::testing {

class FailingOpen {
 public:
  // From now on open(`path`) (the path exactly as passed) fails with `error`.
  FailingOpen(std::filesystem::path path, int error);
  ~FailingOpen();
  FailingOpen(const FailingOpen&) = delete;
  FailingOpen& operator=(const FailingOpen&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace harmonova::testing
