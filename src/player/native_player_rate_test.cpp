// Rate (with and without pitch preservation, under revisions), volume and the
// sleep timer on the wall clock.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {

// Builds a rate message and leaves out the fields not given, because their mere presence decides
// which kind of change configureRate() sees.
Json rate(std::optional<std::int64_t> revision, Json value, std::optional<Json> preservesPitch = std::nullopt) {
  Json message = {{"action", "rate"}, {"value", std::move(value)}};
  if (revision) message["revision"] = *revision;
  if (preservesPitch) message["preservesPitch"] = *preservesPitch;
  return message;
}

// A client is bound before each test, so changes sent through fromOwner() pass the ownership check
// and are judged on their content alone.
class NativePlayerRate : public NativePlayerTest {
 protected:
  void SetUp() override {
    start();
    bindClient();
  }

  bool fromOwner(const Json& message) { return player->configureRate(message, kClient, clientRequest()); }

  // The writes to the rate key in order, repeats included, so a test can tell how often the rate
  // was stored as well as what was stored.
  [[nodiscard]] std::vector<std::string> storedRates() const {
    std::vector<std::string> out;
    for (const FakeUserDefaults::Write& w : defaults.writes()) {
      if (w.key == NativePlayer::rateSettingsKey) out.push_back(w.bytes);
    }
    return out;
  }
};

TEST_F(NativePlayerRate, Volume) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    float volume;
  };
  // Finite values are clamped to 0 and 1. The last three are not finite and all give full volume,
  // minus infinity included.
  const Case kCases[] = {{0.5, 0.5f}, {1.7, 1.0f}, {-0.2, 0.0f}, {kNaN, 1.0f}, {kInf, 1.0f}, {-kInf, 1.0f}};
  for (const Case& c : kCases) {
    player->volume(c.value);
    EXPECT_EQ(systemPlayer.volume(), c.volume) << c.value;
  }
}

TEST_F(NativePlayerRate, AChangeOfTheValueAloneKeepsThePitchMode) {
  struct Case {
    const char* what;
    Json value;
    bool applied;
  };
  const Case kCases[] = {
      {"1.25", 1.25, true},
      {"2.5", 2.5, false},
      {"0.25", 0.25, false},
      {"0", 0, false},
      {"10", 10, false},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
      {"a Boolean", true, false},
      {"a text", "1.5", false},
  };
  // Only the first row is applied; the refused ones that follow must leave its 1.25 in place, both
  // in the player and in the store.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fromOwner(rate(std::nullopt, c.value)), c.applied);
  }
  EXPECT_EQ(systemPlayer.defaultRate(), 1.25f);
  // One write for eight messages, with the pitch flag still true although no message named it.
  EXPECT_EQ(storedRates(), (std::vector<std::string>{R"({"value":1.25,"preservesPitch":true})"}));
  EXPECT_FALSE(last("playback").contains("rateRevision"));  // no binding
}

TEST_F(NativePlayerRate, RevisionedChangesOfTheOwningClient) {
  playReady(streamTrack("1"));
  struct Case {
    const char* what;
    Json message;
    bool applied;
  };
  // The rows run in order against one binding. Revision 3 may be repeated with the same values,
  // but neither changed nor followed by 2; the rows with revision 5 fail on their content.
  const Case kCases[] = {
      {"revision 3", rate(3, 1.5, false), true},
      {"revision 3 again, the same", rate(3, 1.5, false), true},
      {"revision 3 with another value", rate(3, 1.25, false), false},
      {"revision 2", rate(2, 1.25, false), false},
      {"preservesPitch as the number 0", rate(5, 1.25, 0), false},
      {"revision 0", rate(0, 1.25, false), false},
      {"no value", Json{{"revision", 5}, {"preservesPitch", false}}, false},
      {"a value of NaN", rate(5, std::numeric_limits<double>::quiet_NaN(), false), false},
      {"a pitch flag and no revision", rate(std::nullopt, 1.25, false), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fromOwner(c.message), c.applied);
  }
  // Applied while playing: the rate now, varispeed on the item, stored once.
  EXPECT_EQ(systemPlayer.rate(), 1.5f);
  EXPECT_EQ(systemPlayer.currentFakeItem()->pitchAlgorithm(), PitchAlgorithm::varispeed);
  // Two rows were applied but only one write is expected, since the repeat encodes to the same
  // bytes.
  EXPECT_EQ(storedRates(), (std::vector<std::string>{R"({"value":1.5,"preservesPitch":false})"}));
  republish();
  // Both revisions are 3: the refused messages left no trace in the acknowledgement, and the
  // playing item meets every condition for "applied".
  EXPECT_TRUE(sameJson(last("playback"), playbackDetail({{"clientId", kClient},
                                                         {"requestId", 1},
                                                         {"id", "1"},
                                                         {"state", "playing"},
                                                         {"duration", 180},
                                                         {"rate", 1.5},
                                                         {"preservesPitch", false},
                                                         {"rateRevision", 3},
                                                         {"rateAppliedRevision", 3},
                                                         {"rateState", "applied"}})));
  // Revision 4 is accepted after the failed attempts at 5, which shows that those did not move the
  // binding forward.
  EXPECT_TRUE(fromOwner(rate(4, 1.25, true)));
  EXPECT_EQ(systemPlayer.currentFakeItem()->pitchAlgorithm(), PitchAlgorithm::spectral);
}

TEST_F(NativePlayerRate, WhoMayChangeTheRate) {
  // Makes the bound client the holder of revision 3, which the refusals below depend on.
  ASSERT_TRUE(fromOwner(rate(3, 1.5, true)));
  // The client that holds a revisioned change cannot change the value alone.
  EXPECT_FALSE(fromOwner(rate(std::nullopt, 1.25)));
  // Nor can anyone without identity while a client is bound, or half an identity.
  EXPECT_FALSE(player->configureRate(rate(std::nullopt, 1.25), std::nullopt, std::nullopt));
  EXPECT_FALSE(player->configureRate(rate(std::nullopt, 1.25), kClient, std::nullopt));
  // A client that does not own playback: neither kind.
  EXPECT_FALSE(player->configureRate(rate(9, 1.25, true), kOtherClient, 1));
  EXPECT_FALSE(player->configureRate(rate(std::nullopt, 1.25), kOtherClient, 1));
  // Once another client owns playback its plain change is taken, the
  // binding stays with the first client (so no acknowledgement for it).
  ASSERT_TRUE(player->acceptClientIntent(kOtherClient, 1, true));
  EXPECT_TRUE(player->configureRate(rate(std::nullopt, 1.25), kOtherClient, 1));
  // The plain change reached the settings, so the new rate is reported even though no revision is.
  EXPECT_EQ(last("playback")["rate"], 1.25);
  EXPECT_FALSE(last("playback").contains("rateRevision"));
}

TEST_F(NativePlayerRate, TheAcknowledgementIsPendingUntilThePlayerRunsAtTheRate) {
  ASSERT_TRUE(fromOwner(rate(2, 1.25, true)));
  // Paused: only the default rate changes; the next play uses it.
  EXPECT_EQ(systemPlayer.rate(), 0);
  EXPECT_EQ(systemPlayer.defaultRate(), 1.25f);
  // Accepted but not yet running: the applied revision stays at 0 while the player is paused.
  EXPECT_EQ(last("playback")["rateState"], "pending");
  EXPECT_EQ(last("playback")["rateAppliedRevision"], 0);
  playReady(streamTrack("1"));
  EXPECT_EQ(systemPlayer.rate(), 1.25f);
  struct Case {
    float systemRate;
    std::string state;
  };
  // Within 0.01 of the chosen rate counts as applied.
  const Case kCases[] = {{1.255f, "applied"}, {1.27f, "pending"}, {1.25f, "applied"}};
  // The chosen rate is 1.25, so 1.255 is 0.005 away and passes, while 1.27 is 0.02 away and does
  // not. The last row returns to the exact rate, so that only the stall below can make it pending
  // again.
  for (const Case& c : kCases) {
    systemPlayer.setRate(c.systemRate);
    republish();
    EXPECT_EQ(last("playback")["rateState"], c.state) << c.systemRate;
  }
  // The chosen rate has not changed here; the player is merely no longer playing, which is enough
  // to turn the state back to pending.
  systemPlayer.setStalled(true);  // buffering
  loop.runUntilIdle();
  republish();
  EXPECT_EQ(last("playback")["rateState"], "pending");
}

TEST_F(NativePlayerRate, TheSleepTimerPausesAtItsDeadline) {
  playReady(streamTrack("1"));
  const double start = static_cast<double>(wallClock.nowMilliseconds());
  player->sleep(15);
  // Deadlines are in milliseconds on the wall clock, so 15 minutes add 900000.
  EXPECT_EQ(last("playback")["sleepDeadline"], start + 15 * 60000);
  loop.advanceBy(5min);
  // The loop's time and the wall clock are separate fakes, and both must be moved for five minutes
  // to pass for the whole player.
  wallClock.advance(5 * 60000);
  player->sleep(30);  // replaces it: 30 minutes from now
  player->sleep(20);  // not a choice: changes nothing
  // Five minutes gone plus the 30 just chosen make 35 from the start; the refused 20 leaves that
  // as it is.
  EXPECT_EQ(last("playback")["sleepDeadline"], start + 35 * 60000);
  // The wall clock stays still from here on, so it is the timer's task that pauses, at exactly 30
  // minutes and not 1 ms sooner.
  loop.advanceBy(30min - 1ms);
  EXPECT_EQ(*player->state(), "playing");
  loop.advanceBy(1ms);
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_EQ(last("playback")["sleepDeadline"], 0);
}

TEST_F(NativePlayerRate, SwitchedOffTheTimerNeverPauses) {
  playReady(streamTrack("1"));
  player->sleep(15);
  player->sleep(0);
  EXPECT_EQ(last("playback")["sleepDeadline"], 0);
  // Both clocks pass the first deadline, so neither publish() nor a leftover task may pause.
  wallClock.advance(60 * 60000);
  loop.advanceBy(60min);
  EXPECT_EQ(*player->state(), "playing");
}

TEST_F(NativePlayerRate, TheDeadlineOnTheWallClockPausesOnceWhicheverComesFirst) {
  // The wall clock reaches the deadline (the computer slept): the next
  // publish pauses, the timer's task does nothing more.
  playReady(streamTrack("1"));
  player->sleep(15);
  // Only the wall clock moves. The timer's task is still waiting on the loop, which leaves the
  // pause to publish().
  wallClock.advance(15 * 60000);
  events.clear();
  player->publish();
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_EQ(last("playback")["sleepDeadline"], 0);
  const std::size_t pauses = std::count(systemPlayer.calls().begin(), systemPlayer.calls().end(), "pause");
  // The loop now reaches the moment the task would have woken; the count of pauses must not grow.
  loop.advanceBy(15min);
  EXPECT_EQ(std::count(systemPlayer.calls().begin(), systemPlayer.calls().end(), "pause"), pauses);

  // The monotonic time passes but the wall clock is set back: the task pauses.
  player->resume();
  loop.runUntilIdle();
  player->sleep(15);
  // An hour back puts the deadline 75 minutes ahead on the wall clock, so publish() cannot find it
  // reached and only the task can pause.
  wallClock.advance(-60 * 60000);
  loop.advanceBy(15min);
  EXPECT_EQ(*player->state(), "paused");
}

TEST_F(NativePlayerRate, ADeadlineReachedWhilePausedClearsTheErrorAndStaysPaused) {
  player->play(localTrack());  // fails: no such file
  ASSERT_EQ(*player->state(), "error");
  player->sleep(15);
  // The timer still fires with nothing playing: its pause turns the error state into "paused" and
  // empties the message.
  loop.advanceBy(15min);
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_EQ(*player->error(), "");
  // The failed track stays current, with its own duration of 100, and the snapshot now shows no
  // error.
  EXPECT_TRUE(sameJson(last("playback"),
                       playbackDetail({{"clientId", kClient}, {"requestId", 1}, {"id", localTrack().id()},
                                       {"duration", 100}})));
}

TEST_F(NativePlayerRate, InARoomTheDeadlineAsksTheRoomToPause) {
  enterRoom();
  player->sleep(15);
  // Drops the events from entering the room and setting the timer, so that only those of the
  // deadline are compared.
  events.clear();
  loop.advanceBy(15min);
  // The pause goes to the room as a request, and no playback or effects event comes with it,
  // because publish() sends the page none while a room is bound.
  EXPECT_EQ(names(), (std::vector<std::string>{"room-command"}));
  EXPECT_EQ(last("room-command")["command"], "pause");
}

}  // namespace
}  // namespace harmonova::testing
