// Snapshots and page events, the now-playing information and client intent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {


// Each test begins with a started player and a queue of three stream tracks that is not yet handed
// to it; tests that need it call configureQueue() themselves.
class NativePlayerPublish : public NativePlayerTest {
 protected:
  void SetUp() override { start(); }

  std::vector<SavedTrack> queue = {streamTrack("1"), streamTrack("2"), streamTrack("3")};
};

// Each case arranges a player, publishes once more and compares four things: the events and their
// order, their details, the now-playing information and the player's own position and duration.
TEST_F(NativePlayerPublish, SnapshotTable) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Json playback;
    Json selection;  // null: none sent
    std::optional<NowPlayingInfo> nowPlaying;
  };
  const Case kCases[] = {
      {"nothing playing", [] {}, playbackDetail(), Json(), std::nullopt},
      {"a queue entry playing at 12.5 s",
       [&] {
         // Index 1 is the second entry, the same track that is then played, so the ids agree and a
         // selection is expected.
         player->configureQueue(queue, 1, "off", false);
         playReady(queue[1]);
         // With the rate at 1, 12500 ms on the loop become the 12.5 s expected in both the
         // playback event and the now-playing information.
         loop.advanceBy(12500ms);
       },
       playbackDetail({{"id", "2"}, {"state", "playing"}, {"time", 12.5}, {"duration", 180}, {"queue", true}}),
       Json{{"index", 1}, {"track", queue[1].object()}, {"queue", true}},
       NowPlayingInfo{"Song 2", "Band", 180, 12.5, 1}},
      {"a track from outside the queue",
       [&] {
         player->configureQueue(queue, 1, "off", false);
         // The queue still stands at track 2 while track 9 plays, so no selection is sent and
         // "queue" stays false.
         playReady(streamTrack("9"));
         player->pause();
       },
       playbackDetail({{"id", "9"}, {"duration", 180}}), Json(), NowPlayingInfo{"Song 9", "Band", 180, 0, 0}},
      {"a time below 0 and an item without a duration",
       [&] {
         playReady(streamTrack("1", 200));
         // An item duration of 0 counts as unknown, which makes the track's own 200 the expected
         // value.
         systemPlayer.currentFakeItem()->setDuration(0);
         systemPlayer.setCurrentTime(-0.2);
         player->pause();
       },
       playbackDetail({{"id", "1"}, {"duration", 200}}), Json(), NowPlayingInfo{"Song 1", "Band", 200, 0, 0}},
      {"no time known: the requested position",
       [&] {
         // The item never settles, which keeps the state at "loading" for this case.
         systemPlayer.setItemScript({.settle = std::nullopt});
         player->play(streamTrack("1", 200), 42);
         loop.runUntilIdle();
         systemPlayer.currentFakeItem()->setDuration(kNaN);
         // The two outputs part here: the page gets the requested 42, the now-playing information
         // gets 0.
         systemPlayer.setCurrentTime(kNaN);
       },
       playbackDetail({{"id", "1"}, {"state", "loading"}, {"time", 42}, {"duration", 200}}), Json(),
       NowPlayingInfo{"Song 1", "Band", 200, 0, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh start for each row, so that no queue, track or state is carried over from the row
    // before.
    start();
    systemPlayer.setItemScript({});
    c.arrange();
    // Cleared so that the comparison below sees only what this publish writes; the row with
    // nothing playing expects it to stay empty.
    remoteControls.setNowPlaying(std::nullopt);
    republish();
    const std::vector<std::string> expectedNames =
        c.selection.is_null() ? std::vector<std::string>{"effects", "playback"}
                              : std::vector<std::string>{"effects", "selection", "playback"};
    EXPECT_EQ(names(), expectedNames);
    EXPECT_TRUE(sameJson(last("playback"), c.playback));
    if (!c.selection.is_null()) {
      EXPECT_TRUE(sameJson(last("selection"), c.selection));
    }
    EXPECT_EQ(remoteControls.nowPlaying(), c.nowPlaying);
    // The player's own values must equal those in the event, so the page and direct readers see
    // the same snapshot.
    EXPECT_EQ(*player->playbackPosition(), c.playback["time"].get<double>());
    EXPECT_EQ(*player->playbackDuration(), c.playback["duration"].get<double>());
  }
}

// Playback and selection go through transportEvent(), which adds the client's identity; effects
// are emitted directly and must not carry it.
TEST_F(NativePlayerPublish, TheBoundClientsIdentityIsStampedOnPlaybackAndSelectionOnly) {
  ASSERT_TRUE(player->acceptClientIntent(kClient, 7, true));
  player->configureQueue(queue, 0, "off", false);
  playReady(queue[0]);
  republish();
  EXPECT_TRUE(sameJson(last("selection"),
                       Json{{"clientId", kClient}, {"requestId", 7}, {"index", 0}, {"track", queue[0].object()},
                            {"queue", true}}));
  EXPECT_TRUE(sameJson(last("playback"), playbackDetail({{"clientId", kClient}, {"requestId", 7}, {"id", "1"},
                                                   {"state", "playing"}, {"duration", 180}, {"queue", true}})));
  EXPECT_FALSE(last("effects").contains("clientId"));
}

TEST_F(NativePlayerPublish, TheOfflineQueueSendsNoPlayback) {
  saveLibrary({streamTrack("1")});
  // Started again after the library is saved, because the track to play is taken from the player's
  // own list.
  start();
  player->play((*player->tracks())[0], 0, /*localQueue=*/true);
  loop.runUntilIdle();
  republish();
  // Not even a selection is expected here: effects is the only event.
  EXPECT_EQ(names(), (std::vector<std::string>{"effects"}));
}

TEST_F(NativePlayerPublish, TheEffectsDetailCarriesThePlayersKeys) {
  republish();
  const Json& effects = last("effects");
  EXPECT_EQ(effects["catalogReferences"], 1);
  EXPECT_EQ(effects["preservesPitch"], 1);
  EXPECT_EQ(effects["roomTransport"], 1);
  // With no current track the key is present but empty; after track 5 is played it must follow to
  // "5".
  EXPECT_EQ(effects["normalization"]["key"], "");
  playReady(streamTrack("5"));
  republish();
  EXPECT_EQ(last("effects")["normalization"]["key"], "5");
}

TEST_F(NativePlayerPublish, Capabilities) {
  const Json kFlags = {{"catalogReferences", 1}, {"profileExport", 1},  {"effectsSchema", 2},
                       {"maxEffectsSchema", 3},  {"independentPitch", 1}, {"preservesPitch", 1},
                       {"roomTransport", 1}};
  // No client is bound yet, so the flags must stand alone, without clientId or requestId.
  EXPECT_TRUE(sameJson(player->capabilities(), kFlags));
  ASSERT_TRUE(player->acceptClientIntent(kClient, 3, true));
  Json bound = kFlags;
  bound["clientId"] = kClient;
  bound["requestId"] = 3;
  EXPECT_TRUE(sameJson(player->capabilities(), bound));
}

TEST_F(NativePlayerPublish, ClientIntent) {
  // Without identity: accepted only while no client is bound.
  EXPECT_TRUE(player->acceptClientIntent(std::nullopt, std::nullopt, false));
  // A client without a request is treated as no identity and binds nothing, as the ownership check
  // on the next line shows.
  EXPECT_TRUE(player->acceptClientIntent(kClient, std::nullopt, false));
  EXPECT_FALSE(player->ownsClientIntent(kClient, 1));
  EXPECT_FALSE(player->acceptClientIntent(kClient, 1, false));  // binding needs the handshake
  ASSERT_TRUE(player->acceptClientIntent(kClient, 1, true));
  struct Case {
    const char* what;
    std::optional<std::string_view> client;
    std::optional<std::int64_t> request;
    bool handshake;
    bool accepted;
  };
  // The rows share one player and depend on their order: request 5 is accepted before 4 is tried,
  // which is why 4 counts as going back.
  const Case kCases[] = {
      {"no identity once bound", std::nullopt, std::nullopt, false, false},
      {"a client without request", kClient, std::nullopt, false, false},
      {"the bound client, same request", kClient, 1, false, true},
      {"the bound client, a later request", kClient, 5, false, true},
      {"the bound client going back", kClient, 4, false, false},
      {"another client without handshake", kOtherClient, 1, false, false},
      {"an upper-case id", "0123ABCD-4567-89EF-0123-456789ABCDEF", 9, true, false},
      {"request 0", kClient, 0, false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(player->acceptClientIntent(c.client, c.request, c.handshake), c.accepted) << c.what;
  }
  // The refused rows must have left the binding alone: the client still owns playback at 5, the
  // highest request accepted.
  EXPECT_TRUE(player->ownsClientIntent(kClient, 5));
  EXPECT_FALSE(player->ownsClientIntent(kClient, 4));
  // A handshake lets another client take over with request 1, although the earlier client had
  // reached 5: requests are not compared across clients.
  EXPECT_TRUE(player->acceptClientIntent(kOtherClient, 1, true));
  EXPECT_FALSE(player->ownsClientIntent(kClient, 5));
  EXPECT_FALSE(player->acceptClientIntent(kClient, 6, true));  // retired for good
}

TEST_F(NativePlayerPublish, EffectsFromAClientThatDoesNotOwnPlaybackAreRefusedSilently) {
  const Json config = {{"enabled", true}, {"gains", {0, 0, 0, 0, 0}}, {"preampDb", -3}};
  EXPECT_FALSE(player->configureEffects(config, 1, kClient, 1));
  ASSERT_TRUE(player->acceptClientIntent(kClient, 2, true));
  // The client is bound at request 2, so its own older request 1 is refused just like a
  // stranger's.
  EXPECT_FALSE(player->configureEffects(config, 1, kClient, 1));
  EXPECT_TRUE(events.empty());
  // Revision 1 is still free, because the refused attempts never reached the effects.
  EXPECT_TRUE(player->configureEffects(config, 1, kClient, 2));
  EXPECT_EQ(names(), (std::vector<std::string>{"effects"}));
}

}  // namespace
}  // namespace harmonova::testing
