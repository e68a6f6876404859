// Installing a player item: its source, the audio session, the start
// position, its status and end, and play held back until the effects step.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {

// The player keeps its own texts in an anonymous namespace, so they are repeated here; a changed
// wording has to be changed in both places.
constexpr char kAudioUnavailable[] = "Не удалось включить аудио. Повтори попытку.";
constexpr char kItemFailed[] = "Не удалось открыть аудио. Проверь сеть и повтори попытку.";
constexpr char kLocalMissing[] = "Локальный файл не найден. Импортируй его заново.";

// Each test begins with a running player. A test that first writes a library calls start() again,
// so that the new player reads it.
class NativePlayerInstall : public NativePlayerTest {
 protected:
  void SetUp() override { start(); }

  // Searches the whole call log, so it tells whether playback was ever started, not whether it is
  // running now. That suits tests that play one item.
  [[nodiscard]] bool played() const {
    const auto& calls = systemPlayer.calls();
    return std::find(calls.begin(), calls.end(), "play") != calls.end();
  }
};

// Track "1" has its file, "2" lost its file but has a stream, and the local track lost its file
// and has no stream to fall back on.
TEST_F(NativePlayerInstall, ASavedFileWinsOverTheStream) {
  const SavedTrack saved = streamTrack("1");
  const SavedTrack gone = streamTrack("2");
  saveLibrary({saved, gone, localTrack()});
  start();
  // Files deleted after start-up: the library still lists them.
  std::filesystem::remove(library() / "2.mp3");
  std::filesystem::remove(library() / *LocalAudioFiles::filename(localTrack()));
  struct Case {
    SavedTrack track;
    std::optional<MediaSource> source;  // none: no item
    std::string error;
  };
  const Case kCases[] = {
      {saved, MediaSource::file(library() / "1.mp3"), ""},
      {gone, MediaSource::https(audioFor("2")), ""},
      {localTrack(), std::nullopt, kLocalMissing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.track.id());
    // The items of earlier cases stay in the log, so each case counts from here.
    const std::size_t before = systemPlayer.items().size();
    playReady(c.track);
    EXPECT_EQ(*player->error(), c.error);
    if (c.source) {
      ASSERT_EQ(systemPlayer.items().size(), before + 1);
      EXPECT_EQ(systemPlayer.items().back()->source(), *c.source);
    } else {
      EXPECT_EQ(systemPlayer.items().size(), before);
      // play() releases the previous item before it looks for the local file, so the item of the
      // case before must not stay current.
      EXPECT_EQ(systemPlayer.currentItem(), nullptr);
    }
  }
}

TEST_F(NativePlayerInstall, NoItemWithoutTheAudioSession) {
  audioSession.failCategory(std::make_exception_ptr(std::runtime_error("refused")));
  playReady(streamTrack());
  EXPECT_EQ(*player->state(), "error");
  EXPECT_EQ(*player->error(), kAudioUnavailable);
  EXPECT_TRUE(systemPlayer.items().empty());
  // A refused category ends the attempt: activation is not tried, and no item is made for a
  // session that could not play it.
  EXPECT_EQ(audioSession.calls(), (std::vector<std::string>{"category"}));

  audioSession.failCategory(nullptr);
  // With the category accepted again, the attempt gets one step further and fails at activation,
  // with the same text for the user.
  audioSession.failActivation(std::make_exception_ptr(std::runtime_error("busy")));
  playReady(streamTrack());
  EXPECT_EQ(*player->error(), kAudioUnavailable);
  EXPECT_TRUE(systemPlayer.items().empty());

  // An earlier failure does not stick: the next play() clears the error and goes through
  // activation again.
  audioSession.failActivation(nullptr);
  playReady(streamTrack());
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ(*player->error(), "");
  EXPECT_TRUE(audioSession.active());
}

TEST_F(NativePlayerInstall, TheStartPositionIsAppliedOnceTheItemIsReady) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double position;
    double duration;
    std::vector<MediaTime> seeks;
  };
  // The target is the smaller of the requested position and the duration less 0.1 s, in units of
  // 1/600 s: 199.9 * 600 = 119940. A target of 0 makes no seek at all.
  const Case kCases[] = {
      {0, 200, {}},
      {250, 200, {MediaTime{119940, 600}}},  // 199.9 s: short of the end
      {50, 0.05, {}},                        // the limit is 0
      {250, kNaN, {MediaTime{150000, 600}}},  // no duration known: as asked
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    systemPlayer.setItemScript({.duration = c.duration});
    // The seek log also runs through all cases; only what is added after this point is compared.
    const std::size_t before = systemPlayer.seeks().size();
    events.clear();
    playReady(streamTrack("1"), c.position);
    EXPECT_EQ(std::vector<MediaTime>(systemPlayer.seeks().begin() + static_cast<std::ptrdiff_t>(before),
                                     systemPlayer.seeks().end()),
              c.seeks);
    EXPECT_FALSE(details("playback").empty());
  }
}

// The failure comes as a status change after install() has returned, so the item already exists
// and is current by then.
TEST_F(NativePlayerInstall, AFailedItemFailsThePlayer) {
  systemPlayer.setItemScript({.settle = PlayerItemStatus::failed});
  playReady(streamTrack());
  EXPECT_EQ(*player->state(), "error");
  EXPECT_EQ(*player->error(), kItemFailed);
  // The failed item stays until the next start.
  EXPECT_NE(systemPlayer.currentItem(), nullptr);
}

TEST_F(NativePlayerInstall, PlayWaitsForTheEffectsStep) {
  // Holding the loads keeps effectsTask() suspended at its first co_await, which separates the
  // item being ready from playback being started.
  systemPlayer.setItemScript({.audioTracks = 2, .holdTrackLoads = true});
  playReady(streamTrack());
  auto item = systemPlayer.currentFakeItem();
  EXPECT_EQ(item->status(), PlayerItemStatus::readyToPlay);
  EXPECT_EQ(*player->state(), "loading");
  EXPECT_FALSE(played());
  EXPECT_EQ(item->audioMixesSet(), 0u);

  // This resumes effectsTask(), which attaches the mix first and only then calls play. The mix has
  // one input for each of the two audio tracks.
  item->finishTrackLoads();
  loop.runUntilIdle();
  EXPECT_EQ(item->audioMixesSet(), 1u);
  EXPECT_EQ(item->audioMix().inputs.size(), 2u);
  EXPECT_TRUE(played());
  EXPECT_EQ(*player->state(), "playing");
}

TEST_F(NativePlayerInstall, APauseWhileTheTracksLoadLeavesTheItemUnplayed) {
  systemPlayer.setItemScript({.holdTrackLoads = true});
  playReady(streamTrack());
  player->pause();
  auto item = systemPlayer.currentFakeItem();
  item->finishTrackLoads();
  loop.runUntilIdle();
  // The pause itself cancelled the load, so finishing it afterwards must not start the item.
  EXPECT_EQ(item->trackLoadsCancelled(), 1u);
  EXPECT_FALSE(played());
  EXPECT_EQ(*player->state(), "paused");
}

TEST_F(NativePlayerInstall, TracksThatCannotLoadPlayWithoutEffects) {
  systemPlayer.setItemScript({.holdTrackLoads = true});
  playReady(streamTrack());
  // An ordinary exception, unlike a cancellation, marks the effects unavailable and still lets the
  // item start.
  systemPlayer.currentFakeItem()->failTrackLoads(std::make_exception_ptr(std::runtime_error("no tracks")));
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ(systemPlayer.currentFakeItem()->audioMixesSet(), 0u);
  EXPECT_EQ(last("effects")["error"], "Для этого источника эффекты недоступны. Исходный звук сохранён.");
}

// An end counts only when the intent accepts its ticket. With no queue set up, the ended track
// matches no entry and nothing advances.
TEST_F(NativePlayerInstall, OnlyTheCurrentItemsEndWhilePlayingEndsTheTrack) {
  playReady(streamTrack("1"));
  systemPlayer.finishCurrentItem();
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "ended");
  EXPECT_EQ(last("playback")["state"], "ended");

  // Paused before the end: the end is no news.
  playReady(streamTrack("2"));
  player->pause();
  systemPlayer.finishCurrentItem();
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "paused");

  // The end of an item a newer track replaced.
  playReady(streamTrack("3"));
  systemPlayer.finishCurrentItem();  // posted ...
  player->play(streamTrack("4"));    // ... and a new track starts first
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "playing");
  EXPECT_EQ((*player->current())->id(), "4");
}

}  // namespace
}  // namespace harmonova::testing
