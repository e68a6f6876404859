#include "platform/http_session.h"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "runtime/manual_loop.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using testing::TemporaryDirectory;

// Finishes a download only once the test lets it, ignoring cancellation, so the
// task can be cancelled after the transfer is complete.
class HeldDownload final : public HttpSession {
 public:
  explicit HeldDownload(std::filesystem::path file) : file_(std::move(file)) {}

  HttpResponse perform(const HttpRequest& request, const std::atomic<bool>&) override {
    started.set_value();
    release.get_future().wait();
    std::ofstream(file_) << "audio";
    HttpResponse response;
    response.url = request.url;
    response.status = 200;
    response.file = file_;
    return response;
  }

  std::promise<void> started;
  std::promise<void> release;

 private:
  std::filesystem::path file_;
};

class PerformAsyncTest : public ::testing::Test {
 protected:
  void SetUp() override { session = std::make_shared<HeldDownload>(directory / ".download-1"); }

  // A directory of its own (the seed is 0 without shuffling, so a name built
  // from it is shared by every build tree running this test at the same time).
  TemporaryDirectory temporary;
  const std::filesystem::path& directory = temporary.path();
  std::shared_ptr<HeldDownload> session;
  ManualLoop loop;
};

TEST_F(PerformAsyncTest, HandsOverTheDownloadedFile) {
  auto task = spawn(loop, performAsync(session, {.url = "https://a.example/x"}));
  loop.runUntilIdle();
  session->started.get_future().wait();
  session->release.set_value();
  ASSERT_TRUE(loop.runUntil([&] { return task.done(); }));
  EXPECT_EQ(task.result().file, directory / ".download-1");
  EXPECT_TRUE(std::filesystem::exists(directory / ".download-1"));
}

TEST_F(PerformAsyncTest, CancelledAfterTheTransferFinishedLeavesNoFile) {
  {
    auto task = spawn(loop, performAsync(session, {.url = "https://a.example/x"}));
    loop.runUntilIdle();
    session->started.get_future().wait();
    task.cancel();
    session->release.set_value();
    ASSERT_TRUE(loop.runUntil([&] { return task.done(); }));
    EXPECT_THROW(task.result(), CancellationError);
  }
  loop.runUntilIdle();
  EXPECT_FALSE(std::filesystem::exists(directory / ".download-1"));
}

}  // namespace
}  // namespace harmonova
