// The time control status mapping, the load watchdog and the failure path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {

constexpr char kSlowLoad[] = "Подготовка аудио заняла слишком много времени. Проверь сеть и повтори попытку.";

class NativePlayerState : public NativePlayerTest {
 protected:
  void SetUp() override { start(); }

  // The system player changes its status by itself (a stall, another client).
  void systemStatusChanges() {
    systemPlayer.setStalled(true);
    systemPlayer.play();
    loop.runUntilIdle();
  }
};

TEST_F(NativePlayerState, FollowsTheSystemPlayerWhilePlayIsWanted) {
  playReady(streamTrack());
  EXPECT_EQ(*player->state(), "playing");
  systemPlayer.setStalled(true);
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "loading");
  systemPlayer.setStalled(false);
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "playing");

  // Play no longer wanted: whatever the system player does reads as paused.
  player->pause();
  systemPlayer.play();
  loop.runUntilIdle();
  EXPECT_EQ(systemPlayer.timeControlStatus(), TimeControlStatus::playing);
  EXPECT_EQ(*player->state(), "paused");
}

TEST_F(NativePlayerState, TheMappingLeavesTheStateAloneWhileItHasNoSay) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string state;
  };
  const Case kCases[] = {
      {"no current track", [] {}, "paused"},
      {"an error", [&] { player->play(localTrack()); }, "error"},
      {"ended",
       [&] {
         playReady(streamTrack());
         systemPlayer.finishCurrentItem();
       },
       "ended"},
      {"the track is being prepared", [&] { player->play(referenceTrack()); }, "loading"},
      {"the effects are not attached yet",
       [&] {
         systemPlayer.setItemScript({.holdTrackLoads = true});
         player->play(streamTrack());
       },
       "loading"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start();
    systemPlayer.setItemScript({});
    if (c.what == std::string("the track is being prepared")) http.reply(kOrigin + "/music/track/123", {.delay = 1h});
    c.arrange();
    loop.runUntilIdle();
    events.clear();
    systemStatusChanges();
    EXPECT_EQ(*player->state(), c.state);
    EXPECT_TRUE(details("playback").empty());
    systemPlayer.setStalled(false);
    systemPlayer.pause();
    player.reset();
    loop.runUntilIdle();
  }
}

TEST_F(NativePlayerState, ALoadThatStallsFailsAfterThirtySecondsAndNotBefore) {
  systemPlayer.setStalled(true);
  playReady(streamTrack());
  EXPECT_EQ(*player->state(), "loading");
  // One watchdog, however often it was asked for (installation, effects, mapping).
  EXPECT_EQ(loop.pendingTimerCount(), 1u);

  loop.advanceBy(30s - 1ms);
  EXPECT_EQ(*player->state(), "loading");
  systemPlayer.clearCalls();
  loop.advanceBy(1ms);
  EXPECT_EQ(*player->state(), "error");
  EXPECT_EQ(*player->error(), kSlowLoad);
  EXPECT_EQ(systemPlayer.calls(), (std::vector<std::string>{"pause"}));
  EXPECT_TRUE(sameJson(last("playback")["error"], kSlowLoad));
  // The track, its item and the queue stay for a retry.
  EXPECT_EQ((*player->current())->id(), "123");
  EXPECT_NE(systemPlayer.currentItem(), nullptr);

  // Failed, play is no longer wanted: the system player's next change is no news.
  systemPlayer.setStalled(false);
  systemPlayer.play();
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "error");
}

TEST_F(NativePlayerState, LeavingTheWaitCancelsTheWatchdog) {
  systemPlayer.setStalled(true);
  playReady(streamTrack());
  loop.advanceBy(20s);
  systemPlayer.setStalled(false);
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "playing");
  loop.advanceBy(40s);
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ(*player->error(), "");
}

TEST_F(NativePlayerState, ANewTrackTakesTheWatchdogWithTheOldOne) {
  systemPlayer.setStalled(true);
  playReady(streamTrack("1"));
  loop.advanceBy(20s);
  playReady(streamTrack("2"));
  loop.advanceBy(20s);  // 40 s after the first track's start
  EXPECT_EQ(*player->state(), "loading");
  loop.advanceBy(10s);
  EXPECT_EQ(*player->error(), kSlowLoad);
  EXPECT_EQ((*player->current())->id(), "2");
}

}  // namespace
}  // namespace harmonova::testing
