// The desktop's media controls and the audio session: what each command and
// each audio notice does to the snapshot, solo and in a room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {

// Drives the player through registered media-control handlers and audio session notices, then
// checks its state, the enabled flags and the events it sends. A press calls a handler that
// answers at once and posts the real work to the loop, so a test must run the loop before it looks
// at the outcome. Solo, that work changes the local player; in a room it turns into a
// "room-command" event and the local player stays idle. The order of this array matters twice: it
// is the expected order of registration, and it gives each flag returned by enabled() its
// position.
constexpr RemoteCommand kAll[] = {RemoteCommand::play,          RemoteCommand::pause,
                                  RemoteCommand::togglePlayPause, RemoteCommand::nextTrack,
                                  RemoteCommand::previousTrack, RemoteCommand::changePlaybackPosition};

class NativePlayerRemote : public NativePlayerTest {
 protected:
  void SetUp() override {
    start();
    serveReady({"1", "2", "3"});
  }

  // The page's queue of three, the second entry playing at 10 s.
  void playSecondAt10() {
    // The index counts from zero, so 1 is the entry with id "2", the same one played on the next
    // line. It leaves a neighbour on both sides for the next and previous commands.
    player->configureQueue(queue, 1, "off", false);
    playReady(queue[1]);
    systemPlayer.setCurrentTime(10);
    ASSERT_EQ(*player->state(), "playing");
  }

  // Presses `event` and lets what it started settle; returns its answer.
  std::optional<RemoteCommandStatus> press(const RemoteCommandEvent& event) {
    // The answer is taken before the loop runs, so it tells only what the handler said, not
    // whether the player carried the command out.
    std::optional<RemoteCommandStatus> status = remoteControls.press(event);
    loop.runUntilIdle();
    settle();
    return status;
  }

  // Flags follow kAll: play, pause, toggle, next, previous, position. A new command has to be
  // added there and in each expected list.
  [[nodiscard]] std::vector<bool> enabled() const {
    std::vector<bool> flags;
    for (RemoteCommand c : kAll) flags.push_back(remoteControls.isEnabled(c));
    return flags;
  }

  std::vector<SavedTrack> queue = {streamTrack("1"), streamTrack("2"), streamTrack("3")};
};

TEST_F(NativePlayerRemote, SixCommandsAreRegisteredOnceInOrderAndEnabled) {
  EXPECT_EQ(remoteControls.registrations(), std::vector<RemoteCommand>(std::begin(kAll), std::end(kAll)));
  EXPECT_EQ(enabled(), std::vector<bool>(6, true));
  // The answer comes at once; what it asks for runs on a later turn.
  playSecondAt10();
  // Pressed directly rather than through press(), which would run the loop and hide the gap
  // between the answer and the pause.
  EXPECT_EQ(remoteControls.press(RemoteCommand::pause), RemoteCommandStatus::success);
  EXPECT_EQ(*player->state(), "playing");
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "paused");
  // A position change without a position is no position change.
  EXPECT_EQ(remoteControls.press(RemoteCommand::changePlaybackPosition), RemoteCommandStatus::commandFailed);
  // One the player refuses inside still answers success.
  EXPECT_EQ(press({RemoteCommand::changePlaybackPosition, -4}), RemoteCommandStatus::success);
  // mediaCommand refuses a seek to -4 and returns false, but the handler has already answered and
  // the action drops that result. The position therefore stays at 10.
  EXPECT_EQ(*player->playbackPosition(), 10);
}

TEST_F(NativePlayerRemote, EachCommandAloneLeavesTheSnapshotAsItSays) {
  struct Case {
    const char* what;
    std::vector<RemoteCommandEvent> presses;
    Json playback;
  };
  const Json second = {{"id", "2"}, {"duration", 180}, {"queue", true}};
  // Lays the changes over a copy of the base, so each case names only what differs from the second
  // entry. The cases that end paused give no state.
  const auto with = [&](const Json& base, const Json& changes) {
    Json out = base;
    for (const auto& [key, value] : changes.items()) out[key] = value;
    return playbackDetail(out);
  };
  // The toggles depend on the loop running after each press: the first finds a rate above 0 and
  // pauses, the second finds the player stopped and plays. Previous at 10 s keeps id "2" and goes
  // back to the start instead of moving to entry "1".
  const Case kCases[] = {
      {"pause", {{RemoteCommand::pause, {}}}, with(second, {{"time", 10}})},
      {"pause, then play", {{RemoteCommand::pause, {}}, {RemoteCommand::play, {}}},
       with(second, {{"state", "playing"}, {"time", 10}})},
      {"toggle while playing", {{RemoteCommand::togglePlayPause, {}}}, with(second, {{"time", 10}})},
      {"toggle twice", {{RemoteCommand::togglePlayPause, {}}, {RemoteCommand::togglePlayPause, {}}},
       with(second, {{"state", "playing"}, {"time", 10}})},
      {"next", {{RemoteCommand::nextTrack, {}}}, with(second, {{"id", "3"}, {"state", "playing"}})},
      {"previous after 10 s restarts", {{RemoteCommand::previousTrack, {}}}, with(second, {{"state", "playing"}})},
      {"position 125.5", {{RemoteCommand::changePlaybackPosition, 125.5}},
       with(second, {{"state", "playing"}, {"time", 125.5}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Set up again for each case, because the one before may have left another entry, a pause or a
    // different position behind.
    playSecondAt10();
    for (const RemoteCommandEvent& event : c.presses) EXPECT_EQ(press(event), RemoteCommandStatus::success);
    systemPlayer.setCurrentTime(*player->playbackPosition());  // no time passes between presses
    republish();
    EXPECT_TRUE(sameJson(last("playback"), c.playback));
  }
}

TEST_F(NativePlayerRemote, InARoomEachCommandBecomesARoomCommand) {
  // The client is bound first, since configureRoom refuses a snapshot from a client that does not
  // own the current intent. Playing before the room is entered gives the takeover a loaded item to
  // release, which the last check relies on.
  bindClient();
  playSecondAt10();
  enterRoom();
  struct Case {
    RemoteCommandEvent event;
    Json command;
  };
  // The toggle follows the room's snapshot (playing), not the local player.
  const Case kCases[] = {
      {{RemoteCommand::play, {}}, {{"command", "play"}}},
      {{RemoteCommand::pause, {}}, {{"command", "pause"}}},
      {{RemoteCommand::togglePlayPause, {}}, {{"command", "pause"}}},
      {{RemoteCommand::nextTrack, {}}, {{"command", "next"}}},
      {{RemoteCommand::previousTrack, {}}, {{"command", "previous"}}},
      {{RemoteCommand::changePlaybackPosition, 12.5}, {{"command", "seek"}, {"value", 12.5}}},
  };
  // The cases share one room and send no answers. Six commands stay below the limit of eight
  // pending, so none is refused for that reason; more than two further cases could reach it.
  for (const Case& c : kCases) {
    events.clear();
    EXPECT_EQ(press(c.event), RemoteCommandStatus::success);
    ASSERT_EQ(names(), (std::vector<std::string>{"room-command"}));
    // The id is copied from the event itself, as a new one is drawn for each command; the other
    // fields are fixed.
    Json want = {{"roomId", kRoom},    {"documentId", kDocument}, {"epoch", 1}, {"id", last("room-command")["id"]},
                 {"clientId", kClient}, {"requestId", 1}};
    for (const auto& [key, value] : c.command.items()) want[key] = value;
    EXPECT_TRUE(sameJson(last("room-command"), want));
  }
  EXPECT_EQ(systemPlayer.currentItem(), nullptr);  // the local player is not touched
}

TEST_F(NativePlayerRemote, CommandsAreEnabledAsTheRoomOrSoloPlaybackAllows) {
  bindClient();
  struct Case {
    const char* what;
    Json capabilities;
    std::vector<bool> enabled;  // play, pause, toggle, next, previous, position
  };
  // The arguments have no toggle, and their order is not that of the flags. The toggle is derived
  // as play or pause: caps(true, false, false, false, false) gives true, false, true, false,
  // false, false.
  const auto caps = [](bool play, bool pause, bool next, bool previous, bool seek) {
    return Json{{"play", play}, {"pause", pause}, {"next", next}, {"previous", previous}, {"seek", seek}};
  };
  const Case kCases[] = {
      {"play only", caps(true, false, false, false, false), {true, false, true, false, false, false}},
      {"pause only", caps(false, true, false, false, true), {false, true, true, false, false, true}},
      {"neither play nor pause", caps(false, false, true, true, false), {false, false, false, true, true, false}},
  };
  std::int64_t revision = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    enterRoom(roomMessage(revision++, {{"capabilities", c.capabilities}}));
    EXPECT_EQ(enabled(), c.enabled);
  }
  // The room handed over for the offline screen: solo is blocked, all off ...
  ASSERT_TRUE(player->finishOfflineHandoff(player->offlineHandoff()));
  // With the room retired there is no snapshot to ask, so each command falls back to the solo
  // state, which the hand-over has blocked.
  EXPECT_EQ(enabled(), std::vector<bool>(6, false));
  // ... until the page plays again.
  playReady(streamTrack("1"));
  EXPECT_EQ(enabled(), std::vector<bool>(6, true));
}

TEST_F(NativePlayerRemote, AnInterruptionPausesAndItsEndMayResumeTheSameTrack) {
  struct Case {
    const char* what;
    bool shouldResume;
    bool replaced;  // another track was started and paused meanwhile
    std::string state;
  };
  // Permission to resume is not enough on its own: in the third case it is given, yet track "4"
  // was paused by a separate call and must stay so.
  const Case kCases[] = {
      {"ended, may resume", true, false, "playing"},
      {"ended, may not resume", false, false, "paused"},
      {"a new track meanwhile", true, true, "paused"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    playReady(streamTrack("1"));
    audioSession.interrupt({AudioSessionInterruption::Type::began, false});
    loop.runUntilIdle();
    EXPECT_EQ(*player->state(), "paused");
    EXPECT_EQ(last("playback")["state"], "paused");
    if (c.replaced) {
      playReady(streamTrack("4"));
      player->pause();
    }
    audioSession.interrupt({AudioSessionInterruption::Type::ended, c.shouldResume});
    loop.runUntilIdle();
    EXPECT_EQ(*player->state(), c.state);
  }
  // An end without a beginning does nothing.
  audioSession.interrupt({AudioSessionInterruption::Type::ended, true});
  // The last case left its track paused with its interruption already ended. This second end also
  // permits resuming, so a player that forgot to drop the finished interruption would show
  // "playing" here.
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "paused");
}

TEST_F(NativePlayerRemote, AnInterruptionInARoomAsksTheRoomToPause) {
  bindClient();
  enterRoom();
  // Drops the events of entering the room, so that the list below holds only what the interruption
  // caused.
  events.clear();
  audioSession.interrupt({AudioSessionInterruption::Type::began, false});
  loop.runUntilIdle();
  EXPECT_EQ(names(), (std::vector<std::string>{"room-command"}));
  EXPECT_EQ(last("room-command")["command"], "pause");
}

TEST_F(NativePlayerRemote, OnlyTheLossOfTheOutputDevicePauses) {
  playReady(streamTrack("1"));
  // The harmless reasons go first, while the track plays, so a wrong pause would be seen. After
  // the device loss the state is "paused" and could no longer tell them apart.
  for (AudioRouteChangeReason other : {AudioRouteChangeReason::newDeviceAvailable,
                                       AudioRouteChangeReason::categoryChange, AudioRouteChangeReason::unknown}) {
    audioSession.changeRoute(other);
  }
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "playing");
  audioSession.changeRoute(AudioRouteChangeReason::oldDeviceUnavailable);
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "paused");
}

}  // namespace
}  // namespace harmonova::testing
