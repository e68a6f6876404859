// Rooms and media commands: a room owning playback, its pending commands with
// their deadlines on the monotonic clock, the page's answers, and the hand-over
// of a room to the offline screen or a new document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {

constexpr char kFailed[] = "Комната не выполнила команду.";
constexpr char kExpired[] = "Команда комнаты не выполнена вовремя. Вернись в комнату и повтори.";

std::string commandID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

// The "room-command" detail of command number `n` (the fake's n-th UUID).
Json commandDetail(int n, const std::string& command, std::int64_t request = 1) {
  return {{"roomId", kRoom}, {"documentId", kDocument}, {"epoch", 1},       {"id", commandID(n)},
          {"command", command}, {"clientId", kClient}, {"requestId", request}};
}

// The page's answer to command `n`, with `changes` set over it.
Json answer(int n, const Json& changes) {
  Json message = {{"action", "roomCommandResult"}, {"id", commandID(n)}, {"roomId", kRoom},
                  {"documentId", kDocument},       {"epoch", 1},         {"ok", true}};
  for (const auto& [key, value] : changes.items()) message[key] = value;
  return message;
}

class NativePlayerRooms : public NativePlayerTest {
 protected:
  void SetUp() override {
    start();
    bindClient();
  }
};

TEST_F(NativePlayerRooms, ARoomTakingOverStopsSoloPlaybackReadyToContinueLater) {
  saveLibrary({localTrack()});
  start();
  bindClient();
  playReady(localTrack());
  systemPlayer.setCurrentTime(42.5);
  events.clear();
  enterRoom();
  EXPECT_TRUE(player->hasRoomOwner());
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_EQ(*player->error(), "");
  EXPECT_EQ(systemPlayer.currentItem(), nullptr);
  EXPECT_EQ(currentID(), localTrack().id());  // the track stays
  EXPECT_TRUE(events.empty());                // a room's publish sends no event

  // While the room owns playback the page's own play and resume do nothing.
  player->play(streamTrack("7"));
  player->resume();
  loop.runUntilIdle();
  EXPECT_EQ(systemPlayer.items().size(), 1u);
  EXPECT_TRUE(events.empty());

  // Released: solo stays blocked until the page resumes; the file then goes
  // on from where it was, without preparation.
  ASSERT_TRUE(player->configureRoom(roomMessage(2, {{"active", false}}), kClient, 1));
  EXPECT_FALSE(player->hasRoomOwner());
  EXPECT_FALSE(player->mediaCommand("play", std::nullopt));
  player->resume();
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ(systemPlayer.seeks().back(), (MediaTime{25500, 600}));
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(NativePlayerRooms, ARoomTakingOverAnItemThatIsNotReadyKeepsTheStartPosition) {
  // The item reports 0 until it is ready: that is not where solo playback
  // continues from.
  systemPlayer.setItemScript({.settle = std::nullopt});
  player->play(streamTrack("1"), 42);
  loop.runUntilIdle();
  enterRoom();
  ASSERT_TRUE(player->configureRoom(roomMessage(2, {{"active", false}}), kClient, 1));
  systemPlayer.setItemScript({});
  serveReady({"1"});
  player->resume();
  EXPECT_EQ(last("playback")["time"], 42);
  settle();
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ(systemPlayer.seeks().back(), (MediaTime{25200, 600}));
}

TEST_F(NativePlayerRooms, TheRoomsNowPlayingInformationMovesOnTheMonotonicClock) {
  struct Case {
    const char* what;
    Json playback;
    NowPlayingInfo shown;
  };
  const Json base = roomMessage()["playback"];
  const auto with = [&](const Json& changes) {
    Json p = base;
    for (const auto& [key, value] : changes.items()) p[key] = value;
    return p;
  };
  const Case kCases[] = {
      {"playing, capped at its duration", base, {"Песня комнаты", "Группа", 35, 35, 1}},
      {"playing, no duration", with({{"duration", 0}}), {"Песня комнаты", "Группа", 0, 40, 1}},
      {"paused", with({{"playing", false}}), {"Песня комнаты", "Группа", 35, 30, 0}},
      {"no title", with({{"title", ""}}), {"Комната Harmonova", "Группа", 35, 35, 1}},
  };
  std::int64_t revision = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    enterRoom(roomMessage(revision++, {{"playback", c.playback}}));
    loop.advanceBy(10s);
    wallClock.advance(-3'600'000);  // the wall clock plays no part
    const double position = *player->playbackPosition();
    republish();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(remoteControls.nowPlaying(), c.shown);
    EXPECT_EQ(*player->playbackPosition(), position);
  }
}

TEST_F(NativePlayerRooms, AtMostEightCommandsArePending) {
  enterRoom();
  for (int n = 1; n <= 8; ++n) EXPECT_TRUE(player->mediaCommand("pause", std::nullopt)) << n;
  const std::vector<Json> sent = details("room-command");
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_TRUE(sameJson(sent[0], commandDetail(1, "pause")));
  EXPECT_FALSE(player->mediaCommand("pause", std::nullopt));  // the ninth
  EXPECT_EQ(details("room-command").size(), 8u);

  // Once one is done, there is room again.
  ASSERT_TRUE(player->roomCommandResult(answer(1, {}), kClient, 1));
  EXPECT_TRUE(player->mediaCommand("play", std::nullopt));
  EXPECT_TRUE(sameJson(last("room-command"), commandDetail(9, "play")));
}

TEST_F(NativePlayerRooms, ARoomCommandNeedsTheCapabilityAndAValueThatFits) {
  enterRoom(roomMessage(1, {{"capabilities", {{"play", true}, {"pause", true}, {"next", false}, {"previous", true},
                                              {"seek", true}}}}));
  struct Case {
    const char* command;
    std::optional<double> value;
    Json sent;  // null: refused
  };
  Json capped = commandDetail(1, "seek");
  capped["value"] = 35;  // the room's duration
  const Case kCases[] = {
      {"next", std::nullopt, Json()},  // no capability
      {"seek", std::nullopt, Json()},
      {"seek", 86401, Json()},
      {"play", 3, Json()},  // takes no value
      {"rewind", std::nullopt, Json()},
      {"seek", 500, capped},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    events.clear();
    EXPECT_EQ(player->mediaCommand(c.command, c.value), !c.sent.is_null());
    if (!c.sent.is_null()) {
      // An id is drawn for every request, refused ones too.
      Json sent = c.sent;
      sent["id"] = commandID(static_cast<int>(uuids.issuedCount()));
      EXPECT_TRUE(sameJson(last("room-command"), sent));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(NativePlayerRooms, APendingAnswerMovesTheDeadlineOnce) {
  enterRoom();
  ASSERT_TRUE(player->mediaCommand("next", std::nullopt));  // made at 0 s
  loop.advanceBy(1s);
  EXPECT_TRUE(player->roomCommandResult(answer(1, {{"pending", true}}), kClient, 1));  // now until 61 s
  loop.advanceBy(58s);
  EXPECT_TRUE(player->roomCommandResult(answer(1, {{"pending", true}}), kClient, 1));  // at 59 s: still 61 s
  EXPECT_TRUE(player->canDeliverRoomCommand(commandDetail(1, "next")));
  loop.advanceBy(2s - 1ms);
  EXPECT_TRUE(details("room-command-result").empty());
  wallClock.advance(3'600'000);  // the wall clock plays no part
  loop.advanceBy(1ms);
  Json expired = commandDetail(1, "next");
  expired["state"] = "expired";
  expired["error"] = kExpired;
  ASSERT_EQ(details("room-command-result").size(), 1u);
  EXPECT_TRUE(sameJson(last("room-command-result"), expired));
  EXPECT_FALSE(player->canDeliverRoomCommand(commandDetail(1, "next")));
  EXPECT_FALSE(player->roomCommandResult(answer(1, {}), kClient, 1));
}

TEST_F(NativePlayerRooms, ACommandNobodyAcknowledgesExpiresAfterThreeSeconds) {
  enterRoom();
  ASSERT_TRUE(player->mediaCommand("pause", std::nullopt));
  loop.advanceBy(2500ms);
  ASSERT_TRUE(player->mediaCommand("play", std::nullopt));  // made at 2.5 s
  EXPECT_TRUE(player->roomCommandResult(answer(2, {{"pending", true}}), kClient, 1));  // until 62.5 s
  loop.advanceBy(1s);  // 3.5 s: the first one is gone
  ASSERT_EQ(details("room-command-result").size(), 1u);
  EXPECT_EQ(last("room-command-result")["id"], commandID(1));
  EXPECT_FALSE(player->roomCommandResult(answer(1, {{"pending", true}}), kClient, 1));
  loop.advanceBy(59s - 1ms);
  EXPECT_EQ(details("room-command-result").size(), 1u);
  loop.advanceBy(1ms);
  EXPECT_EQ(last("room-command-result")["id"], commandID(2));
}

TEST_F(NativePlayerRooms, FinalAnswers) {
  struct Case {
    const char* what;
    Json changes;
    bool accepted;
    Json result;  // the "room-command-result" sent; null: none
  };
  Json failed = commandDetail(1, "pause");
  failed["state"] = "error";
  failed["error"] = kFailed;
  Json ownText = failed;
  ownText["error"] = std::string(300, 'x');
  const Case kCases[] = {
      {"done", {}, true, Json()},
      {"failed without a text", {{"ok", false}, {"error", ""}}, true, failed},
      {"failed with 300 characters", {{"ok", false}, {"error", std::string(300, 'x')}}, true, ownText},
      // Refused: the command stays pending.
      {"failed with 301 characters", {{"ok", false}, {"error", std::string(301, 'x')}}, false, Json()},
      {"an error that is not a text", {{"ok", false}, {"error", 5}}, false, Json()},
      {"ok as the number 1", {{"ok", 1}}, false, Json()},
      {"pending as the number 1", {{"pending", 1}}, false, Json()},
      {"pending and not ok", {{"ok", false}, {"pending", true}}, false, Json()},
      {"another epoch", {{"epoch", 2}}, false, Json()},
      {"another room", {{"roomId", "ffffffffffffffffffffffffffffffff"}}, false, Json()},
      {"an unknown command", {{"id", commandID(99)}}, false, Json()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start();
    bindClient();
    uuids = FakeUuidSource();
    enterRoom();
    ASSERT_TRUE(player->mediaCommand("pause", std::nullopt));
    events.clear();
    EXPECT_EQ(player->roomCommandResult(answer(1, c.changes), kClient, 1), c.accepted);
    EXPECT_EQ(player->canDeliverRoomCommand(commandDetail(1, "pause")), !c.accepted);
    if (c.result.is_null()) {
      EXPECT_TRUE(events.empty());
    } else {
      EXPECT_TRUE(sameJson(last("room-command-result"), c.result));
    }
  }
}

TEST_F(NativePlayerRooms, OnlyTheOwningClientsCommandsAreDelivered) {
  enterRoom();
  ASSERT_TRUE(player->mediaCommand("pause", std::nullopt));
  EXPECT_FALSE(player->canDeliverRoomCommand(Json{{"id", 1}}));
  EXPECT_FALSE(player->roomCommandResult(answer(1, {}), kOtherClient, 1));
  // A later request of the same client no longer owns the command.
  ASSERT_TRUE(player->acceptClientIntent(kClient, 2, false));
  EXPECT_FALSE(player->canDeliverRoomCommand(commandDetail(1, "pause")));
  EXPECT_FALSE(player->roomCommandResult(answer(1, {}), kClient, 2));
}

TEST_F(NativePlayerRooms, ARepeatedSnapshotKeepsThePendingCommands) {
  enterRoom();
  ASSERT_TRUE(player->mediaCommand("pause", std::nullopt));
  loop.advanceBy(2s);
  enterRoom();  // the same snapshot again: updated
  EXPECT_TRUE(player->canDeliverRoomCommand(commandDetail(1, "pause")));
  loop.advanceBy(10s);
  republish();
  // Sampled again 10 s ago at 30 s: capped at 35.
  EXPECT_EQ(remoteControls.nowPlaying()->elapsedPlaybackTime, 35);
}

TEST_F(NativePlayerRooms, AReplacedDocumentHandsTheRoomBackForGood) {
  enterRoom();
  ASSERT_TRUE(player->mediaCommand("pause", std::nullopt));
  player->parentDocumentReplaced();
  EXPECT_FALSE(player->hasRoomOwner());
  EXPECT_FALSE(player->canDeliverRoomCommand(commandDetail(1, "pause")));
  // The retired document's snapshots are refused from now on.
  EXPECT_FALSE(player->configureRoom(roomMessage(2), kClient, 1));
  EXPECT_TRUE(player->configureRoom(
      roomMessage(1, {{"documentId", "b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"}}), kClient, 1));
}

TEST_F(NativePlayerRooms, TheOfflineHandOverNeedsTheSameClientAndBinding) {
  enterRoom();
  const NativePlayer::OfflineHandoff stale = player->offlineHandoff();
  ASSERT_TRUE(player->acceptClientIntent(kOtherClient, 1, true));
  EXPECT_FALSE(player->finishOfflineHandoff(stale));
  EXPECT_TRUE(player->hasRoomOwner());

  const NativePlayer::OfflineHandoff handoff = player->offlineHandoff();
  ASSERT_TRUE(player->mediaCommand("pause", std::nullopt));
  events.clear();
  EXPECT_TRUE(player->finishOfflineHandoff(handoff));
  EXPECT_FALSE(player->hasRoomOwner());
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_FALSE(player->finishOfflineHandoff(handoff));  // once
  // Solo playback is blocked: no events, no media commands, no now playing.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(player->mediaCommand("play", std::nullopt));
  EXPECT_EQ(remoteControls.nowPlaying(), std::nullopt);
}

}  // namespace
}  // namespace harmonova::testing
