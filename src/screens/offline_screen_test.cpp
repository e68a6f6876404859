/*
 * Plays taps and drags on the screen against a fake player: the input lambda returns in as the
 * test last set it, and each action appends a line to calls. Changing in between two taps
 * therefore stands for the player changing. The actions do not write back to in, so a resume, for
 * example, leaves the state as it was.
 */
#include "screens/offline_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screens/screens_test_tracks.h"

namespace harmonova {
namespace {

// The player's and the shell's fields as the test sets them, and every call
// the screen makes, in order.
class OfflineScreenTest : public ::testing::Test {
 protected:
  OfflineScreenTest() {
    in.tracks = {savedTrack(1, "Первый"), savedTrack(2, "Второй"), savedTrack(3, "Третий")};
    in.current = in.tracks[1];
    in.isOfflineQueue = true;
    in.state = "playing";
    in.playbackDuration = 200;
    in.repeatMode = "all";
    in.shuffle = true;
    in.ready = true;
  }

  OfflineScreenActions actions() {
    // The actions copy log, which holds this, so they stay usable after actions() returns, for as
    // long as the fixture lives.
    auto log = [this](std::string call) { calls.push_back(std::move(call)); };
    return {.back = [=] { log("back"); },
            .retry = [=] { log("retry"); },
            .importAudio = [=] { log("import"); },
            .play = [=](const SavedTrack& t) { log("play " + t.title()); },
            .removeDownload = [=](const std::string& id) { log("remove " + id); },
            .seek = [=](double s) { log("seek " + std::to_string(s)); },
            .mediaCommand = [=](const std::string& c) { log(c); },
            .pause = [=] { log("pause"); },
            .resume = [=] { log("resume"); },
            .configureOffline = [=](const std::string& mode, bool shuffle) {
              log("configure " + mode + (shuffle ? " shuffled" : " in order"));
            }};
  }

  OfflineScreenInput in;
  std::vector<std::string> calls;
  // Declared after in and calls, since members are built in order and its callbacks refer to both.
  OfflineScreen screen{[this] { return in; }, actions()};
};

TEST_F(OfflineScreenTest, EveryControlMakesItsCall) {
  screen.back();
  screen.importAudio();
  screen.play(in.tracks[2].id());
  screen.remove(in.tracks[0].id());
  screen.previous();
  screen.playPause();
  screen.next();
  // The mode is new and the shuffle comes from in; the next call does the reverse. As in still
  // holds "all", that second entry reads "configure all in order", not "one".
  screen.chooseRepeat("one");
  screen.setShuffle(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"back", "import", "play Третий", "remove " + in.tracks[0].id(),
                                             "previous", "pause", "next", "configure one shuffled",
                                             "configure all in order"}));
}

TEST_F(OfflineScreenTest, PlayPauseFollowsTheStateAtTheTimeOfTheTap) {
  for (const char* state : {"paused", "loading", "ended", "error"}) {
    in.state = state;
    screen.playPause();
  }
  in.state = "playing";
  screen.playPause();
  EXPECT_EQ(calls, (std::vector<std::string>{"resume", "resume", "resume", "resume", "pause"}));
}

// Calls every control but alternativePause with ready false. Retry depends on the error text
// instead, so it is logged only in the second case, while back is logged in both.
TEST_F(OfflineScreenTest, NotReadyLeavesOnlyTheWayBack) {
  struct Case {
    std::string error;
    std::vector<std::string> want;
  };
  const Case kCases[] = {{"", {"back"}},
                         {"Управление музыкой изменилось. Открой сохранённую музыку снова.", {"back", "retry"}}};
  for (const Case& c : kCases) {
    calls.clear();
    in.ready = false;
    in.error = c.error;
    screen.importAudio();
    screen.play(in.tracks[0].id());
    screen.remove(in.tracks[0].id());
    screen.previous();
    screen.playPause();
    screen.next();
    screen.chooseRepeat("one");
    screen.setShuffle(false);
    screen.scrub(10);
    screen.endScrub();
    screen.back();
    screen.retry();
    EXPECT_EQ(calls, c.want) << c.error;
  }
}

TEST_F(OfflineScreenTest, RowsOfTracksNoLongerSavedDoNothing) {
  // Copied before the erase, after which tracks[0] is another track.
  const std::string gone = in.tracks[0].id();
  in.tracks.erase(in.tracks.begin());
  screen.play(gone);
  screen.remove(gone);
  EXPECT_TRUE(calls.empty());
}

// With no transport on screen, its three buttons are disabled although ready is true. The
// alternative pause works while playing and is refused once paused, so one call is expected in
// all.
TEST_F(OfflineScreenTest, AlternativePauseOutsideTheOfflineQueue) {
  in.isOfflineQueue = false;
  in.current = savedTrack(9, "Со страницы");
  screen.previous();
  screen.playPause();
  screen.next();
  screen.alternativePause();
  in.state = "paused";
  screen.alternativePause();
  EXPECT_EQ(calls, (std::vector<std::string>{"pause"}));
}

TEST_F(OfflineScreenTest, DragShowsTheScrubbedPositionAndSeeksOnceOnRelease) {
  screen.scrub(30);
  screen.scrub(42.7);
  const OfflineTransport during = *screen.evaluate().nowPlaying->transport;
  EXPECT_EQ(during.sliderValue, 42.7);
  EXPECT_EQ(during.time, "0:42 / 3:20");
  EXPECT_TRUE(calls.empty());

  screen.endScrub();
  // The last of the two written values is sent; to_string prints six decimals.
  EXPECT_EQ(calls, (std::vector<std::string>{"seek 42.700000"}));
  in.playbackPosition = 43;
  EXPECT_EQ(screen.evaluate().nowPlaying->transport->time, "0:43 / 3:20");

  // A release without a value written sends nothing.
  screen.endScrub();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(OfflineScreenTest, ATrackChangeDropsTheScrubbedPosition) {
  screen.scrub(42.7);
  in.current = in.tracks[2];
  screen.endScrub();
  EXPECT_TRUE(calls.empty());

  // Seen by an evaluation in the middle of the drag as well.
  screen.scrub(12);
  // Having no current track counts as a change too, and the evaluation drops the value for good:
  // returning to the same track does not bring it back.
  in.current.reset();
  EXPECT_FALSE(screen.evaluate().nowPlaying);
  EXPECT_EQ(screen.scrubPosition(), std::nullopt);
  in.current = in.tracks[2];
  screen.endScrub();
  EXPECT_TRUE(calls.empty());
}

// ready stays true here; the zero duration alone disables the slider.
TEST_F(OfflineScreenTest, NoScrubbingWithoutAKnownDuration) {
  in.playbackDuration = 0;
  screen.scrub(0.5);
  screen.endScrub();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace harmonova
