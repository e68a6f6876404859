// Construction: the stored rate, the library index and what the player starts with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/native_player_test_fixture.h"

namespace harmonova::testing {
namespace {

// Builds the player against stored rate entries and library folders prepared beforehand, then
// checks what construction took from them. Stored data must be in place before start(), because
// the constructor is what reads it. Construction emits nothing, so tests that look at event
// details call publish() first. The table tests destroy the player at the end of each case so that
// the next one starts afresh.
class NativePlayerConstruction : public NativePlayerTest {};

// A stored rate entry of exactly `size` bytes.
std::string rateEntry(double value, std::size_t size) {
  std::string entry = R"({"value":)" + Json(value).dump() + R"(,"preservesPitch":false})";
  // The padding goes just before the closing brace, where JSON allows whitespace, so only the
  // length changes. `size` must be at least the unpadded length, or the unsigned subtraction
  // wraps.
  entry.insert(entry.size() - 1, std::string(size - entry.size(), ' '));
  return entry;
}

TEST_F(NativePlayerConstruction, StoredRateIsReadWithinItsSizeLimit) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    double rate;
    bool preservesPitch;
  };
  // The 1024 and 1025 byte entries differ by a single space, so only the size limit can explain
  // their different results. Every rejected entry leaves both defaults, rate 1.0 and pitch
  // preserved.
  const Case kCases[] = {
      {"nothing stored", std::nullopt, 1.0, true},
      {"1024 bytes", rateEntry(1.5, 1024), 1.5, false},
      {"1025 bytes: not read", rateEntry(1.5, 1025), 1.0, true},
      {"a rate out of range", R"({"value":2.5,"preservesPitch":false})", 1.0, true},
      {"no pitch flag", R"({"value":1.5})", 1.0, true},
      {"not JSON", "1.5", 1.0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeUserDefaults stored;
    if (c.stored) stored.set(NativePlayer::rateSettingsKey, *c.stored);
    start(stored);
    player->publish();
    EXPECT_EQ(last("playback")["rate"], c.rate);
    EXPECT_EQ(last("playback")["preservesPitch"], c.preservesPitch);
    EXPECT_EQ(systemPlayer.defaultRate(), static_cast<float>(c.rate));
    EXPECT_TRUE(stored.writes().empty());
    // The player keeps a reference to `stored`, so it must go before `stored` leaves scope.
    player.reset();
  }
}

TEST_F(NativePlayerConstruction, TheLibraryIsTheIndexKeptToTracksWhoseFilesExist) {
  const SavedTrack kept = streamTrack("1");
  const SavedTrack deleted = streamTrack("2");
  const SavedTrack imported = localTrack();
  saveLibrary({kept, deleted, imported});
  std::filesystem::remove(library() / "2.mp3");
  // Taken before start(), so the last check shows that neither the filtering nor the recovery
  // rewrote the index.
  const std::string index = readFile(library() / "index.json");

  start();
  std::vector<std::string> ids;
  for (const SavedTrack& t : *player->tracks()) ids.push_back(t.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", imported.id()}));
  // The index still lists the track whose file is gone.
  EXPECT_EQ(readFile(library() / "index.json"), index);
}

TEST_F(NativePlayerConstruction, AnIndexThatDoesNotDecodeWhollyGivesAnEmptyLibrary) {
  struct Case {
    const char* what;
    std::string index;
    std::size_t tracks;
  };
  const std::string one = SavedTrack::encodeList({streamTrack("1")}).dump();
  // Padding inside the array keeps the JSON valid at any size.
  const auto sized = [&](std::size_t size) { return "[" + std::string(size - one.size(), ' ') + one.substr(1); };
  // The malformed case keeps the valid track first: one bad element discards the whole list, not
  // just itself.
  const Case kCases[] = {
      {"1,000,000 bytes", sized(1'000'000), 1},
      {"1,000,001 bytes", sized(1'000'001), 0},
      {"one malformed track", R"([)" + one.substr(1, one.size() - 2) + R"(,{"id":"x"}])", 0},
      {"not JSON", "[", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Puts the audio file in place too; without it the existence filter would drop the track even
    // from a readable index.
    saveLibrary({streamTrack("1")});
    writeFile(library() / "index.json", c.index);
    start();
    EXPECT_EQ(player->tracks()->size(), c.tracks);
    player.reset();
    std::filesystem::remove_all(library());
  }
}

TEST_F(NativePlayerConstruction, StartsPausedEmptyAndSilent) {
  start();
  // Runs whatever construction posted, so the empty event list also covers delayed work.
  loop.runUntilIdle();
  EXPECT_EQ(*player->state(), "paused");
  EXPECT_EQ(*player->error(), "");
  EXPECT_EQ(*player->playbackPosition(), 0);
  EXPECT_EQ(*player->playbackDuration(), 0);
  EXPECT_EQ(*player->offlineRepeatMode(), "off");
  EXPECT_FALSE(*player->offlineShuffle());
  EXPECT_FALSE(player->current()->has_value());
  EXPECT_TRUE(player->tracks()->empty());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(std::filesystem::is_directory(library()));
  EXPECT_EQ(systemPlayer.periodicObservers(), 1u);
  EXPECT_EQ(systemPlayer.timeControlObservers(), 1u);
}

TEST_F(NativePlayerConstruction, PublishedFieldsAnnounceEveryAssignmentBeforeItHappens) {
  start();
  std::vector<std::string> seen;
  // The observer runs before the assignment, so reading the field here still gives the old value
  // while `next` holds the new one.
  Subscription state = player->state().observe([&](const std::string& next) {
    seen.push_back(*player->state() + " -> " + next);
  });
  player->publish();  // assigns position and duration, not the state
  player->pause();
  player->pause();  // the same value is announced again
  EXPECT_EQ(seen, (std::vector<std::string>{"paused -> paused", "paused -> paused"}));
}

}  // namespace
}  // namespace harmonova::testing
