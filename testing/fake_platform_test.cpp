// The protocol checks of the smaller fakes.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "runtime/manual_loop.h"
#include "testing/fake_application_support_directory.h"
#include "testing/fake_audio_session.h"
#include "testing/fake_background_time.h"
#include "testing/fake_file_assets.h"
#include "testing/fake_picked_file_access.h"
#include "testing/fake_remote_controls.h"

namespace harmonova::testing {
namespace {

// A refused category reaches the caller as the scripted exception. Activating afterwards throws
// nothing, so the fake's report has to be caught as a test failure: EXPECT_NONFATAL_FAILURE passes
// only if its statement raises one failure containing the given text.
TEST(FakeAudioSession, ActivatingAfterAFailedCategoryIsAProtocolError) {
  ManualLoop loop;
  FakeAudioSession session(loop);
  session.failCategory(std::make_exception_ptr(std::runtime_error("refused")));
  EXPECT_THROW(session.setPlaybackCategory(), std::runtime_error);
  EXPECT_NONFATAL_FAILURE(session.setActive(true, false), "category failed");

  std::vector<AudioRouteChangeReason> reasons;
  Subscription routes = session.observeRouteChanges([&](AudioRouteChangeReason r) { reasons.push_back(r); });
  // Route changes arrive on a later turn, so the list must still be empty until the loop has run.
  session.changeRoute(AudioRouteChangeReason::oldDeviceUnavailable);
  EXPECT_TRUE(reasons.empty());
  loop.runUntilIdle();
  EXPECT_EQ(reasons, (std::vector<AudioRouteChangeReason>{AudioRouteChangeReason::oldDeviceUnavailable}));
}

TEST(FakeRemoteControls, OneHandlerPerCommandAndOnlyEnabledCommandsArePressed) {
  FakeRemoteControls controls;
  Subscription play = controls.addTarget(RemoteCommand::play, [](const RemoteCommandEvent&) {
    return RemoteCommandStatus::success;
  });
  EXPECT_EQ(controls.press(RemoteCommand::play), std::nullopt);  // not enabled
  controls.setEnabled(RemoteCommand::play, true);
  EXPECT_EQ(controls.press(RemoteCommand::play), RemoteCommandStatus::success);
  Subscription second;
  // The assignment keeps the second subscription alive beyond the macro's statement. The fake
  // reports the duplicate but still replaces the stored handler, so a press after this would
  // answer commandFailed.
  EXPECT_NONFATAL_FAILURE(second = controls.addTarget(RemoteCommand::play,
                                                      [](const RemoteCommandEvent&) {
                                                        return RemoteCommandStatus::commandFailed;
                                                      }),
                          "second handler");
}

TEST(FakeBackgroundTime, EndingTwiceOrAGrantNeverGivenIsAProtocolError) {
  FakeBackgroundTime time;
  int expired = 0;
  const BackgroundTime::Identifier grant = time.begin("job", [&] { ++expired; });
  // The plain counter is read straight after this call, so the test relies on the expiration
  // handler having finished, even on another thread, when expire() returns.
  time.expire(grant, /*onOtherThread=*/true);
  EXPECT_EQ(expired, 1);
  // Expiry does not end the grant: this first end() is still owed and accepted, and only the
  // repeat is reported.
  time.end(grant);
  EXPECT_NONFATAL_FAILURE(time.end(grant), "twice");
  EXPECT_NONFATAL_FAILURE(time.end(BackgroundTime::invalid), "never given");
  // A refusal is no protocol error: begin() hands back the invalid identifier and the job's name
  // is recorded.
  time.refuseNext();
  EXPECT_EQ(time.begin("refused", [] {}), BackgroundTime::invalid);
  EXPECT_EQ(time.refused(), (std::vector<std::string>{"refused"}));
}

TEST(FakeFileAssets, CancelLoadingEndsHeldLoadsWithCancellation) {
  ManualLoop loop;
  FakeFileAssets assets(loop);
  // Holding keeps the load unfinished after the loop goes idle, so there is something left to
  // cancel.
  assets.setDefaultScript({.metadata = {{MetadataItem::Key::title, "Song"}}, .hold = true});
  std::shared_ptr<FileAsset> asset = assets.open("/tmp/a.mp3");
  TaskHandle<double> duration = spawn(loop, asset->loadDuration());
  loop.runUntilIdle();
  asset->cancelLoading();
  loop.runUntilIdle();
  // Checked with ASSERT because the next line asks for the result, which needs a finished task.
  ASSERT_TRUE(duration.done());
  EXPECT_THROW(duration.result(), CancellationError);

  // Cancelling ends only the loads under way: the same asset accepts a new one, which the script
  // holds again until release().
  auto metadata = spawn(loop, asset->loadCommonMetadata());
  loop.runUntilIdle();
  assets.opened().front()->release();
  loop.runUntilIdle();
  ASSERT_EQ(metadata.result().size(), 1u);
  EXPECT_EQ(metadata.result().front()->commonKey(), MetadataItem::Key::title);
}

TEST(FakePickedFileAccess, ReadsAsScriptedAndStoppingAccessNotOpenIsAProtocolError) {
  FakePickedFileAccess access;
  // Three cases: a.mp3 has no script and reads as itself, b.mp3 is denied access yet is read from
  // another path, and c.mp3 is read before its error is reported.
  access.script("/picked/b.mp3", {.grant = false, .readAs = "/provider/b.mp3"});
  access.script("/picked/c.mp3", {.error = std::make_exception_ptr(std::runtime_error("busy")), .errorAfterRead = true});
  std::vector<std::filesystem::path> read;
  const auto reader = [&](const std::filesystem::path& path) { read.push_back(path); };

  EXPECT_TRUE(access.startAccessing("/picked/a.mp3"));
  EXPECT_EQ(access.coordinateReading("/picked/a.mp3", reader), nullptr);
  EXPECT_FALSE(access.startAccessing("/picked/b.mp3"));
  EXPECT_EQ(access.coordinateReading("/picked/b.mp3", reader), nullptr);
  // The error is returned, not thrown, and comes after the reader ran, which is why c.mp3 still
  // appears in the list below.
  EXPECT_NE(access.coordinateReading("/picked/c.mp3", reader), nullptr);
  EXPECT_EQ(read, (std::vector<std::filesystem::path>{"/picked/a.mp3", "/provider/b.mp3", "/picked/c.mp3"}));

  // The denied startAccessing() opened nothing for b.mp3, so there is no access to stop. Only
  // a.mp3 needs a balancing stop before the open count is zero.
  EXPECT_NONFATAL_FAILURE(access.stopAccessing("/picked/b.mp3"), "not open");
  access.stopAccessing("/picked/a.mp3");
  EXPECT_EQ(access.open(), 0u);
}

TEST(FakeApplicationSupportDirectory, OwnsAFreshDirectory) {
  std::filesystem::path path;
  {
    FakeApplicationSupportDirectory directory;
    // Copied out so that the path can still be checked once the inner scope has destroyed its
    // owner.
    path = directory.path();
    EXPECT_TRUE(std::filesystem::is_directory(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace harmonova::testing
