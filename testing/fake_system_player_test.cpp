/*
 * Exercises the fake player on a hand-driven loop, so each test decides when queued callbacks run.
 * The usual pattern is to install an item, call the player, check that nothing has been delivered
 * yet, then run the loop and check what arrived. Simulated playback time moves only through
 * loop.advanceBy(), while render() moves the audio position directly. Misuse of the fake is itself
 * a test failure, so those cases are wrapped in EXPECT_NONFATAL_FAILURE.
 */
#include "testing/fake_system_player.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "runtime/manual_loop.h"
#include "runtime/task.h"
#include "testing/fake_audio_processing_tap.h"
#include "testing/task_errors.h"

namespace harmonova::testing {
namespace {

class FakeSystemPlayerTest : public ::testing::Test {
 protected:
  // Goes through the same makeItem() and replaceCurrentItem() calls as production code, then
  // fetches the fake type for its scripting methods. Tests that need a special item call
  // setItemScript() first.
  std::shared_ptr<FakePlayerItem> installItem() {
    std::shared_ptr<PlayerItem> item = player.makeItem(MediaSource::file("/music/a.mp3"));
    player.replaceCurrentItem(item);
    return player.currentFakeItem();
  }

  // Declared before the player, which is constructed with it and must be destroyed before it.
  ManualLoop loop;
  FakeSystemPlayer player{loop};
};

TEST_F(FakeSystemPlayerTest, StatusIsDeliveredLaterWithItsInitialValueThenOnEachChange) {
  // With no settle value the item stays unknown, so the only later change is the one the test
  // makes.
  player.setItemScript({.settle = std::nullopt});
  auto item = installItem();
  std::vector<PlayerItemStatus> seen;
  Subscription status = item->observeStatus([&](PlayerItemStatus s) { seen.push_back(s); });
  EXPECT_TRUE(seen.empty());  // never inline
  loop.runUntilIdle();
  item->setStatus(PlayerItemStatus::failed);
  // Still one entry: the change to failed waits for the next loop run, just like the initial
  // value.
  EXPECT_EQ(seen.size(), 1u);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<PlayerItemStatus>{PlayerItemStatus::unknown, PlayerItemStatus::failed}));

  // A change after failed is the fake's protocol error.
  EXPECT_NONFATAL_FAILURE(item->setStatus(PlayerItemStatus::readyToPlay), "failed item");
}

TEST_F(FakeSystemPlayerTest, PlaysOnlyWhenAskedAndOnceTheItemIsReady) {
  std::vector<TimeControlStatus> seen;
  Subscription status = player.observeTimeControlStatus([&] { seen.push_back(player.timeControlStatus()); });
  auto item = installItem();
  loop.runUntilIdle();
  EXPECT_EQ(item->status(), PlayerItemStatus::readyToPlay);
  EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
  EXPECT_EQ(item->duration(), 180);

  // Stalling before play() holds the player in the waiting state long enough to be observed. The
  // initial paused state is absent from the expected list because this observer, unlike
  // observeStatus(), reports changes only.
  player.setStalled(true);
  player.play();
  EXPECT_EQ(player.rate(), 1.0f);
  loop.runUntilIdle();
  player.setStalled(false);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<TimeControlStatus>{TimeControlStatus::waitingToPlayAtSpecifiedRate,
                                                  TimeControlStatus::playing}));
}

TEST_F(FakeSystemPlayerTest, TimeAdvancesWhilePlayingAndTicksEveryInterval) {
  int ticks = 0;
  Subscription tick = player.addPeriodicTimeObserver(MediaTime::fromSeconds(0.5, 600), [&] { ++ticks; });
  EXPECT_TRUE(std::isnan(player.currentTime()));
  installItem();
  loop.runUntilIdle();
  player.setDefaultRate(1.5f);
  player.play();
  loop.advanceBy(std::chrono::seconds(2));
  // Two seconds of loop time at rate 1.5 give 2 * 1.5 = 3.0 seconds of media time.
  EXPECT_DOUBLE_EQ(player.currentTime(), 3.0);
  // Ticks follow loop time, not media time: 2 / 0.5 = 4, where counting media time would give 6.
  EXPECT_EQ(ticks, 4);
  player.pause();
  loop.advanceBy(std::chrono::seconds(2));
  EXPECT_DOUBLE_EQ(player.currentTime(), 3.0);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(player.calls(), (std::vector<std::string>{"replace 1", "defaultRate 1.5", "play", "pause"}));
}

TEST_F(FakeSystemPlayerTest, SeeksMustBeExactAtTimescale600AndTheRateChangedOnlyWhenItDiffers) {
  installItem();
  loop.runUntilIdle();
  player.seek(MediaTime::fromSeconds(250, 600), MediaTime::zero(), MediaTime::zero());
  EXPECT_EQ(player.currentTime(), 180);  // capped at the duration
  EXPECT_NONFATAL_FAILURE(player.seek(MediaTime::fromSeconds(1, 1000), MediaTime::zero(), MediaTime::zero()),
                          "timescale");
  EXPECT_NONFATAL_FAILURE(
      player.seek(MediaTime::fromSeconds(1, 600), MediaTime::fromSeconds(0.5, 600), MediaTime::zero()),
      "tolerances");
  // play() was never called, so the rate is already 0 and setting it again is reported.
  EXPECT_NONFATAL_FAILURE(player.setRate(0), "already set");
}

TEST_F(FakeSystemPlayerTest, TrackLoadsFinishLaterOrWhenReleasedAndCancelCleanly) {
  player.setItemScript({.audioTracks = 2, .holdTrackLoads = true});
  auto item = installItem();
  TaskHandle<std::vector<std::shared_ptr<AudioTrack>>> load = spawn(loop, item->loadAudioTracks());
  loop.runUntilIdle();
  // The hold keeps the load pending even after the loop has gone idle.
  EXPECT_EQ(item->trackLoadsPending(), 1u);
  item->finishTrackLoads();
  loop.runUntilIdle();
  ASSERT_TRUE(load.done());
  EXPECT_EQ(load.result().size(), 2u);

  // finishTrackLoads() released only the load that was waiting then; the hold still applies to
  // this new one.
  TaskHandle<std::vector<std::shared_ptr<AudioTrack>>> cancelled = spawn(loop, item->loadAudioTracks());
  loop.runUntilIdle();
  cancelled.cancel();
  // Cancellation reaches the suspended load through the loop, so the counters are read after this
  // run.
  loop.runUntilIdle();
  EXPECT_TRUE(testing::isCancellation(cancelled.error()));
  EXPECT_EQ(item->trackLoadsCancelled(), 1u);
  EXPECT_EQ(item->trackLoadsPending(), 0u);

  TaskHandle<std::vector<std::shared_ptr<AudioTrack>>> failed = spawn(loop, item->loadAudioTracks());
  loop.runUntilIdle();
  item->failTrackLoads(std::make_exception_ptr(std::runtime_error("gone")));
  loop.runUntilIdle();
  EXPECT_THROW(failed.result(), std::runtime_error);
}

TEST_F(FakeSystemPlayerTest, TheEndIsPostedToTheItemsEndObserversOnly) {
  auto first = installItem();
  int firstEnds = 0;
  Subscription ended = first->observeDidPlayToEnd([&] { ++firstEnds; });
  loop.runUntilIdle();
  player.play();
  player.finishCurrentItem();
  EXPECT_EQ(firstEnds, 0);
  loop.runUntilIdle();
  EXPECT_EQ(firstEnds, 1);
  EXPECT_EQ(player.rate(), 0);
  EXPECT_EQ(player.currentTime(), 180);

  // The first subscription is still alive here, so an unchanged count shows that the second item's
  // end does not reach the first item's observers.
  auto second = installItem();
  loop.runUntilIdle();
  player.finishCurrentItem();
  loop.runUntilIdle();
  EXPECT_EQ(firstEnds, 1);
}

TEST_F(FakeSystemPlayerTest, RendersTracksUntouchedWithoutATapAndOnlyWhilePlaying) {
  player.setItemScript({.audioTracks = 2});
  installItem();
  loop.runUntilIdle();
  EXPECT_TRUE(player.render(100).empty());
  player.play();
  const FakeSystemPlayer::Audio first = player.render(5000);  // two cycles
  // Continues where the previous call stopped: 50 frames starting at frame 5000, which leaves the
  // track position at 5050.
  const FakeSystemPlayer::Audio second = player.render(50);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1][0], FakeAudioProcessingTap::tone(0, 5000));
  EXPECT_EQ(second[1][1], FakeAudioProcessingTap::tone(5000, 50));
  EXPECT_EQ(player.currentFakeItem()->trackPosition(0), 5050u);
}

}  // namespace
}  // namespace harmonova::testing
