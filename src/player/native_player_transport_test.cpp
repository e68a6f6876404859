// Transport and queue commands: pause, resume, stop, seek, previous and next,
// the automatic step at the end of an item, and the offline queue.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {

// Compared whole with the published error when the audio session refuses, so the player's wording
// and this text must change together.
constexpr char kAudioSystem[] = "Аудиосистема временно недоступна. Повтори попытку.";

// Every test begins with a started player and ready answers for tracks 1 to 3. The helpers drive
// the main loop until pending work has settled, so a test can check state right after calling
// them.
class NativePlayerTransport : public NativePlayerTest {
 protected:
  void SetUp() override {
    start();
    // Steps through the page's queue have the service prepare each entry.
    serveReady({"1", "2", "3"});
  }

  // Runs `command` as the media controls would and lets it settle.
  bool command(std::string_view name, std::optional<double> value = std::nullopt) {
    // The answer is taken before the loop runs, because it only says whether the command was
    // accepted. Its effects, such as the item of the next entry, are there only after the loop and
    // settle() have run.
    const bool taken = player->mediaCommand(name, value);
    loop.runUntilIdle();
    settle();
    return taken;
  }

  // The page's queue of three, entry `index` playing.
  void playQueue(std::int64_t index, std::string repeat = "off", bool shuffle = false) {
    // The queue is set before its entry plays, so that the playing track is found in it and later
    // steps start from `index`. The index is used unchecked below and must be 0 to 2 for the
    // default queue.
    player->configureQueue(queue, index, repeat, shuffle);
    playReady(queue[static_cast<std::size_t>(index)]);
    ASSERT_EQ(*player->state(), "playing");
  }

  // The ids are the ones SetUp() serves as ready; a step to another id would have no prepared
  // answer.
  std::vector<SavedTrack> queue = {streamTrack("1"), streamTrack("2"), streamTrack("3")};
};

// Entry 2 plays in each case, so stepping back shows as track 1 and restarting shows as track 2.
TEST_F(NativePlayerTransport, PreviousRestartsATrackPlayedForMoreThanThreeSeconds) {
  struct Case {
    double time;
    std::string playing;
  };
  // The limit is exclusive: 2.9 s and exactly 3.0 s step back, 3.1 s restarts. An unknown time
  // (NaN) counts as not past the limit and steps back too.
  const Case kCases[] = {{2.9, "1"}, {3.0, "1"}, {3.1, "2"}, {std::numeric_limits<double>::quiet_NaN(), "1"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.time);
    playQueue(1);
    systemPlayer.setCurrentTime(c.time);
    // The track id alone cannot tell a restart from a second item for the same track, so the
    // number of items made so far is kept for comparison.
    const std::size_t items = systemPlayer.items().size();
    EXPECT_TRUE(command("previous"));
    EXPECT_EQ(currentID(), c.playing);
    if (c.playing == "2") {
      EXPECT_EQ(systemPlayer.items().size(), items);  // the same item, back at 0
      EXPECT_EQ(systemPlayer.seeks().back(), (MediaTime{0, 600}));
    }
  }
}

// Repeat "one" applies only when the item ends by itself. Pressing next on the last entry under
// "one" behaves as under "off": track 3 stays current and playback pauses, whereas reaching the
// end under "off" gives "ended".
TEST_F(NativePlayerTransport, TheEndOfTheLastEntryFollowsTheRepeatMode) {
  struct Case {
    const char* what;
    std::string repeat;
    bool automatic;  // the item ended, or the user pressed next
    std::string state;
    std::string playing;
  };
  const Case kCases[] = {
      {"off, at its end", "off", true, "ended", "3"},
      {"off, next pressed", "off", false, "paused", "3"},
      {"all, at its end", "all", true, "playing", "1"},
      {"one, at its end", "one", true, "playing", "3"},
      {"one, next pressed", "one", false, "paused", "3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    playQueue(2, c.repeat);
    const std::size_t items = systemPlayer.items().size();
    if (c.automatic) {
      // The end of the item is reported without a command, so the loop has to be run and settled
      // here as command() does for the other branch.
      systemPlayer.finishCurrentItem();
      loop.runUntilIdle();
      settle();
    } else {
      EXPECT_TRUE(command("next"));
    }
    EXPECT_EQ(*player->state(), c.state);
    EXPECT_EQ(currentID(), c.playing);
    // A step plays through a new item, from 0.
    EXPECT_EQ(systemPlayer.items().size(), items + (c.state == "playing" ? 1 : 0));
  }
}

// With three entries and five steps some entries must come round again, yet no step may land on
// the entry it left. Repeat is "off", and playback must still go on after each step.
TEST_F(NativePlayerTransport, ShuffleNeverStepsToTheSameEntryAndBackRetracesIt) {
  playQueue(0, "off", /*shuffle=*/true);
  for (int i = 0; i < 5; ++i) {
    const std::string before = currentID();
    EXPECT_TRUE(command("next"));
    EXPECT_NE(currentID(), before);
    ASSERT_EQ(*player->state(), "playing");
  }
  // Taken after the random steps, so the check holds whichever entries were drawn: one step
  // forward and one back must end where they began, which needs a remembered path and not a fresh
  // draw.
  const std::string last = currentID();
  command("next");
  command("previous");
  EXPECT_EQ(currentID(), last);
}

// Repeat "all" would wrap to another entry if track 9 belonged to the queue. As it does not, its
// end must neither step into the queue nor repeat the track.
TEST_F(NativePlayerTransport, ATrackFromOutsideTheQueueStaysEnded) {
  player->configureQueue(queue, 0, "all", false);
  playReady(streamTrack("9"));
  systemPlayer.finishCurrentItem();
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "ended");
  EXPECT_EQ(currentID(), "9");
}

// Resuming reuses the current item where it can. Only a failed item is replaced, and the new one
// has to take up the old position.
TEST_F(NativePlayerTransport, ResumeContinuesTheItemOrStartsTheTrackAgain) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool newItem;
    std::vector<MediaTime> seeks;  // made by the resume
  };
  // The fake item lasts 180 s, so 179.95 s is 0.05 s before the end and counts as finished: resume
  // seeks to 0. After a failure at 42 s the new item is sought to 42 * 600 = 25200 units of 1/600
  // s.
  const Case kCases[] = {
      {"paused mid-track", [&] { systemPlayer.setCurrentTime(42); }, false, {}},
      {"after its end", [&] { systemPlayer.finishCurrentItem(); }, false, {MediaTime{0, 600}}},
      {"within 0.1 s of its end", [&] { systemPlayer.setCurrentTime(179.95); }, false, {MediaTime{0, 600}}},
      {"after the item failed",
       [&] {
         systemPlayer.setCurrentTime(42);
         player->seek(42);
         systemPlayer.currentFakeItem()->setStatus(PlayerItemStatus::failed);
       },
       true, {MediaTime{25200, 600}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    playReady(streamTrack("1"));
    c.arrange();
    loop.runUntilIdle();
    player->pause();
    // Both counts are taken after the arrangement and the pause, so the seek made while arranging
    // the failed item is not mistaken for one made by resume().
    const std::size_t items = systemPlayer.items().size();
    const std::size_t seeks = systemPlayer.seeks().size();
    player->resume();
    loop.runUntilIdle();
    EXPECT_EQ(*player->state(), "playing");
    EXPECT_EQ(*player->error(), "");
    EXPECT_EQ(systemPlayer.items().size(), items + (c.newItem ? 1 : 0));
    EXPECT_EQ(std::vector<MediaTime>(systemPlayer.seeks().begin() + static_cast<std::ptrdiff_t>(seeks),
                                     systemPlayer.seeks().end()),
              c.seeks);
  }
}

// The pause arrives while the item's track loads are held back, before playback could begin. The
// first item is not continued: resume makes a second one, and the requested 30 s must carry over
// to it as 30 * 600 = 18000.
TEST_F(NativePlayerTransport, APauseDuringTheEffectsStepMakesResumeStartAgain) {
  systemPlayer.setItemScript({.holdTrackLoads = true});
  player->play(streamTrack("1"), 30);
  loop.runUntilIdle();
  player->pause();
  // The hold is lifted before resuming, otherwise the second item would wait at the same step and
  // never reach "playing".
  systemPlayer.setItemScript({});
  player->resume();
  loop.runUntilIdle();
  EXPECT_EQ(systemPlayer.items().size(), 2u);
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ(systemPlayer.seeks().back(), (MediaTime{18000, 600}));  // the start position kept
}

TEST_F(NativePlayerTransport, AResumeBeforeTheItemIsReadyKeepsTheStartPosition) {
  // An item that is not ready reports 0 as its time; the track must still
  // start at 42 s once it is.
  struct Case {
    const char* what;
    std::function<void()> interrupt;
  };
  const Case kCases[] = {
      {"paused and resumed", [&] { player->pause(); player->resume(); }},
      {"an interruption that may resume",
       [&] {
         // The interruption begins and ends in separate runs of the loop, so the player handles
         // the beginning before it learns that it may resume.
         audioSession.interrupt({AudioSessionInterruption::Type::began, false});
         loop.runUntilIdle();
         audioSession.interrupt({AudioSessionInterruption::Type::ended, true});
       }},
      {"the watchdog, then the page resumes",
       [&] {
         loop.advanceBy(30s);
         ASSERT_EQ(*player->state(), "error");
         player->resume();
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Without a settle status the item stays unready until the test sets readyToPlay itself, which
    // leaves room for the interruption in between.
    systemPlayer.setItemScript({.settle = std::nullopt});
    player->play(streamTrack("1"), 42);
    loop.runUntilIdle();
    ASSERT_EQ(*player->state(), "loading");
    // Everything sought from here on is compared as a whole list. Exactly one seek, to 42 * 600 =
    // 25200, is allowed; an extra seek to the reported 0 would fail the test.
    const std::size_t seeks = systemPlayer.seeks().size();
    c.interrupt();
    loop.runUntilIdle();
    systemPlayer.currentFakeItem()->setStatus(PlayerItemStatus::readyToPlay);
    loop.runUntilIdle();
    EXPECT_EQ(*player->state(), "playing");
    EXPECT_EQ(std::vector<MediaTime>(systemPlayer.seeks().begin() + static_cast<std::ptrdiff_t>(seeks),
                                     systemPlayer.seeks().end()),
              (std::vector<MediaTime>{{25200, 600}}));
  }
}

// The failure must be visible as soon as resume() returns, since the loop is not run before the
// checks. The page gets the fixed text, not the exception's "busy".
TEST_F(NativePlayerTransport, ResumeWithoutTheAudioSessionFails) {
  playReady(streamTrack("1"));
  player->pause();
  audioSession.failActivation(std::make_exception_ptr(std::runtime_error("busy")));
  player->resume();
  EXPECT_EQ(*player->state(), "error");
  EXPECT_EQ(*player->error(), kAudioSystem);
  EXPECT_NE(systemPlayer.currentItem(), nullptr);  // the item stays
}

TEST_F(NativePlayerTransport, StopResetsEverythingButTheQueue) {
  playQueue(1);
  // Calls made while starting playback are dropped, so the list below holds only what stop() asks
  // of the session.
  audioSession.clearCalls();
  player->stop();
  EXPECT_TRUE(sameJson(last("playback"), playbackDetail()));
  EXPECT_EQ(systemPlayer.currentItem(), nullptr);
  EXPECT_EQ(remoteControls.nowPlaying(), std::nullopt);
  EXPECT_EQ(audioSession.calls(), (std::vector<std::string>{"active false notify"}));

  // Nothing to resume; the queue still steps.
  player->resume();
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_TRUE(command("next"));
  // The position in the queue outlives the stop: entry 2 was playing, so next gives 3.
  EXPECT_EQ(currentID(), "3");

  // A refused deactivation changes nothing of the stop.
  audioSession.failActivation(std::make_exception_ptr(std::runtime_error("busy")));
  player->stop();
  EXPECT_EQ(*player->state(), "paused");
}

TEST_F(NativePlayerTransport, SeekIsCappedAtTheItemAndIgnoresNonFiniteValues) {
  playReady(streamTrack("1"));  // the item lasts 180 s
  struct Case {
    double position;
    std::optional<MediaTime> seek;
    double reported;
  };
  // Positions are clamped to 0 ... 180: 500 becomes 180 * 600 = 108000 units, -3 becomes 0. NaN
  // and infinity make no seek, and the 0 they report is left from the row before, so the order of
  // the rows matters.
  const Case kCases[] = {{500, MediaTime{108000, 600}, 180},
                         {-3, MediaTime{0, 600}, 0},
                         {std::numeric_limits<double>::quiet_NaN(), std::nullopt, 0},
                         {std::numeric_limits<double>::infinity(), std::nullopt, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    const std::size_t seeks = systemPlayer.seeks().size();
    events.clear();
    player->seek(c.position);
    EXPECT_TRUE(events.empty());  // the next publish reports it
    EXPECT_EQ(systemPlayer.seeks().size(), seeks + (c.seek ? 1 : 0));
    if (c.seek) {
      EXPECT_EQ(systemPlayer.seeks().back(), *c.seek);
    }
    EXPECT_EQ(*player->playbackPosition(), c.reported);
  }
  // The media command is stricter than seek(): a negative position is refused here, while the
  // direct call above turned -3 into 0. A missing value and an unknown command are refused as
  // well.
  EXPECT_FALSE(player->mediaCommand("seek", -1));
  EXPECT_FALSE(player->mediaCommand("seek", std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(player->mediaCommand("seek", std::nullopt));
  EXPECT_TRUE(player->mediaCommand("seek", 30));
  EXPECT_EQ(systemPlayer.seeks().back(), (MediaTime{18000, 600}));
  EXPECT_FALSE(player->mediaCommand("rewind", std::nullopt));
}

// The seek arrives while the item cannot yet take it. Once the item is ready, the last seek must
// go to 40 * 600 = 24000 and not to the beginning.
TEST_F(NativePlayerTransport, ASeekBeforeTheItemIsReadyMovesItsStart) {
  systemPlayer.setItemScript({.settle = std::nullopt});
  player->play(streamTrack("1"));
  loop.runUntilIdle();
  player->seek(40);
  systemPlayer.currentFakeItem()->setStatus(PlayerItemStatus::readyToPlay);
  loop.runUntilIdle();
  EXPECT_EQ(systemPlayer.seeks().back(), (MediaTime{24000, 600}));
}

// Three refusals in turn: 201 entries, an unknown repeat mode, and index 3 in a queue whose last
// index is 2. None of them may publish an event.
TEST_F(NativePlayerTransport, AQueueTheRulesRefuseChangesNothing) {
  playQueue(0);
  events.clear();
  std::vector<SavedTrack> tooMany;
  for (int i = 1; i <= 201; ++i) tooMany.push_back(streamTrack(std::to_string(i)));
  player->configureQueue(tooMany, 0, "off", false);
  player->configureQueue(queue, 0, "sometimes", false);
  player->configureQueue(queue, 3, "off", false);
  EXPECT_TRUE(events.empty());
  command("next");
  EXPECT_EQ(currentID(), "2");  // the old queue still steps
}

TEST_F(NativePlayerTransport, APageQueueHoldsTheLibrarysCopyOfAnImportedTrack) {
  saveLibrary({localTrack()});
  // Started again so that the player works with the library just saved.
  start();
  // The page's copy of the imported track has no file extension.
  Json pageCopy = localTrack().object();
  pageCopy.erase("local");
  const SavedTrack fromPage = trackFrom(pageCopy);
  ASSERT_FALSE(fromPage.fileExtension().has_value());
  player->configureQueue({fromPage}, 0, "off", false);
  player->play(fromPage, 0, false, false, 0);
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "playing");
  // The path can only be built from the library's copy, because the page's copy lacks the
  // extension that the file name needs.
  EXPECT_EQ(systemPlayer.currentFakeItem()->source(), MediaSource::file(library() / *LocalAudioFiles::filename(localTrack())));
}

TEST_F(NativePlayerTransport, TheOfflineQueueIsTheLibraryWithItsOwnRepeatAndShuffle) {
  const std::vector<SavedTrack> saved = {streamTrack("1"), streamTrack("2")};
  saveLibrary(saved);
  start();
  // The offline queue is made of saved tracks, so an unsaved one cannot start it and nothing
  // becomes current.
  player->playOffline(streamTrack("9"));  // not saved
  EXPECT_FALSE(player->current()->has_value());

  player->configureOffline("all", false);
  player->playOffline(saved[1]);
  loop.runUntilIdle();
  EXPECT_TRUE(player->isOfflineQueue());
  EXPECT_EQ(currentID(), "2");
  systemPlayer.finishCurrentItem();
  loop.runUntilIdle();
  EXPECT_EQ(currentID(), "1");  // wrapped: repeat "all"
  EXPECT_TRUE(http.requests().empty());

  // Switched to "one" while it plays: the same entry again at its end.
  player->configureOffline("one", false);
  // One bad setting rejects the whole call: the valid shuffle value that comes with "never" is not
  // taken either.
  player->configureOffline("never", true);  // ignored
  EXPECT_EQ(*player->offlineRepeatMode(), "one");
  EXPECT_FALSE(*player->offlineShuffle());
  systemPlayer.finishCurrentItem();
  loop.runUntilIdle();
  EXPECT_EQ(currentID(), "1");
}

// The last entry plays under the page's "off". If the offline "all" leaked into the page's queue,
// the end would wrap to track 1 instead of giving "ended".
TEST_F(NativePlayerTransport, OfflineSettingsWhileThePagesQueuePlaysOnlyPublish) {
  playQueue(2);
  events.clear();
  player->configureOffline("all", true);
  EXPECT_EQ(*player->offlineRepeatMode(), "all");
  EXPECT_TRUE(*player->offlineShuffle());
  EXPECT_FALSE(details("playback").empty());
  systemPlayer.finishCurrentItem();
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "ended");  // the page's queue keeps "off"
}

}  // namespace
}  // namespace harmonova::testing
