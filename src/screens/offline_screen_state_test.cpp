/*
 * Checks the mapping from player and shell fields to screen values, and the clock text, without a
 * UI or a player. Apart from the empty-library and clock tests, the cases start from library and
 * set just the fields under test before comparing the resulting state. Each test builds its own
 * input, so they can run in any order.
 */
#include "screens/offline_screen_state.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "screens/screens_test_tracks.h"

namespace harmonova {
namespace {

using Status = OfflineScreenState::Status;

// Three tracks with distinct ids. Nothing is current, and the state is paused and outside the
// offline queue, which comes from the input's defaults.
OfflineScreenInput library(bool ready = true) {
  OfflineScreenInput in;
  in.tracks = {savedTrack(1, "Первый"), savedTrack(2, "Второй"), savedTrack(3, "Третий")};
  in.ready = ready;
  return in;
}

// Takes the four combinations of readiness and error text. An error beats the progress row, while
// the controls follow readiness alone: in the third case the status is failed and yet the rows,
// the import, the transport and the settings stay enabled.
TEST(OfflineScreenState, StatusRowsAndWhatTheyEnable) {
  struct Case {
    bool ready;
    std::string error;
    Status status;
    std::string text;
  };
  const Case kCases[] = {
      {false, "", Status::switching, "Закрываем комнату…"},
      {false, "Управление музыкой изменилось. Открой сохранённую музыку снова.", Status::failed,
       "Управление музыкой изменилось. Открой сохранённую музыку снова."},
      // An error shows even when the flags say ready (a killed offline document).
      {true, "Не удалось закрыть экран музыки. Повтори попытку.", Status::failed,
       "Не удалось закрыть экран музыки. Повтори попытку."},
      {true, "", Status::none, ""},
  };
  for (const Case& c : kCases) {
    OfflineScreenInput in = library(c.ready);
    in.error = c.error;
    // The transport exists only for a current track in the offline queue, and its slider needs a
    // positive duration; with these set, readiness alone decides sliderEnabled.
    in.current = in.tracks[0];
    in.isOfflineQueue = true;
    in.playbackDuration = 200;
    const OfflineScreenState s = offlineScreenState(in, std::nullopt);
    EXPECT_EQ(s.status, c.status) << c.error;
    EXPECT_EQ(s.statusText, c.text);
    EXPECT_EQ(s.importEnabled, c.ready);
    for (const OfflineTrackRow& row : s.rows) EXPECT_EQ(row.enabled, c.ready);
    // ASSERT rather than EXPECT, since the lines below dereference both optionals.
    ASSERT_TRUE(s.nowPlaying && s.nowPlaying->transport);
    EXPECT_EQ(s.nowPlaying->transport->enabled, c.ready);
    EXPECT_EQ(s.nowPlaying->transport->sliderEnabled, c.ready);
    EXPECT_EQ(s.nowPlaying->transport->settingsEnabled, c.ready);
  }
}

// An empty library and an absent now-playing section are independent: first there is neither a
// track nor a section, then a section for a current track that the library does not hold.
TEST(OfflineScreenState, EmptyLibraryWithAndWithoutCurrentTrack) {
  OfflineScreenInput in;
  in.ready = true;
  OfflineScreenState s = offlineScreenState(in, std::nullopt);
  EXPECT_TRUE(s.emptyLibrary);
  EXPECT_TRUE(s.rows.empty());
  EXPECT_FALSE(s.nowPlaying);
  EXPECT_EQ(s.status, Status::none);

  // The page's track that was loaded when offline mode began.
  in.current = savedTrack(7, "Со страницы");
  in.state = "playing";
  s = offlineScreenState(in, std::nullopt);
  EXPECT_TRUE(s.emptyLibrary);
  ASSERT_TRUE(s.nowPlaying);
  EXPECT_EQ(s.nowPlaying->title, "Со страницы");
  EXPECT_FALSE(s.nowPlaying->transport);
  EXPECT_TRUE(s.nowPlaying->alternativePauseEnabled);
}

// Two conditions must meet for the waveform: the row's id equals the current track's, and the
// state is exactly "playing". Rows one and three test the first, the five states test the second.
TEST(OfflineScreenState, RowsInLibraryOrderWithTheWaveformOnlyWhilePlaying) {
  struct Case {
    std::string state;
    TrackIcon second;
  };
  const Case kCases[] = {{"playing", TrackIcon::waveform},
                         {"loading", TrackIcon::musicNote},
                         {"paused", TrackIcon::musicNote},
                         {"ended", TrackIcon::musicNote},
                         {"error", TrackIcon::musicNote}};
  for (const Case& c : kCases) {
    OfflineScreenInput in = library();
    in.current = in.tracks[1];
    in.state = c.state;
    const OfflineScreenState s = offlineScreenState(in, std::nullopt);
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_FALSE(s.emptyLibrary);
    EXPECT_EQ(s.rows[0].title, "Первый");
    EXPECT_EQ(s.rows[1].title, "Второй");
    EXPECT_EQ(s.rows[2].title, "Третий");
    EXPECT_EQ(s.rows[1].id, in.tracks[1].id());
    EXPECT_EQ(s.rows[1].artist, "Исполнитель");
    EXPECT_EQ(s.rows[0].icon, TrackIcon::musicNote) << c.state;
    EXPECT_EQ(s.rows[1].icon, c.second) << c.state;
    EXPECT_EQ(s.rows[2].icon, TrackIcon::musicNote) << c.state;
  }
}

// Uses values that differ from the input's defaults, so a field that is not carried over shows up.
TEST(OfflineScreenState, NowPlayingOfTheOfflineQueue) {
  OfflineScreenInput in = library();
  in.current = in.tracks[0];
  in.isOfflineQueue = true;
  in.state = "playing";
  in.playerError = "Система не может воспроизвести этот аудиофайл.";
  in.playbackPosition = 61;
  in.playbackDuration = 200;
  in.repeatMode = "one";
  in.shuffle = true;
  const OfflineScreenState s = offlineScreenState(in, std::nullopt);
  ASSERT_TRUE(s.nowPlaying);
  EXPECT_EQ(s.nowPlaying->title, "Первый");
  EXPECT_EQ(s.nowPlaying->error, "Система не может воспроизвести этот аудиофайл.");
  EXPECT_FALSE(s.nowPlaying->alternativePauseEnabled);
  ASSERT_TRUE(s.nowPlaying->transport);
  const OfflineTransport& t = *s.nowPlaying->transport;
  EXPECT_EQ(t.sliderMaximum, 200);
  EXPECT_EQ(t.sliderValue, 61);
  EXPECT_EQ(t.time, "1:01 / 3:20");
  EXPECT_EQ(t.playPause, "Пауза");
  EXPECT_EQ(t.repeatIndex, 2u);
  EXPECT_TRUE(t.shuffle);

  for (const char* state : {"paused", "loading", "ended", "error"}) {
    in.state = state;
    EXPECT_EQ(offlineScreenState(in, std::nullopt).nowPlaying->transport->playPause, "Продолжить") << state;
  }
  in.playerError.clear();
  in.repeatMode = "all";
  EXPECT_FALSE(offlineScreenState(in, std::nullopt).nowPlaying->error);
  EXPECT_EQ(offlineScreenState(in, std::nullopt).nowPlaying->transport->repeatIndex, 1u);
}

// Separates three results of the same inputs: the range is at least 1, the slider value is capped
// at the range unless a scrub replaces it, and the time text uses the uncapped position. Position
// 250 of 200 thus gives slider 200 but the text 4:10.
TEST(OfflineScreenState, SliderRangeValueAndTime) {
  struct Case {
    double position;
    double duration;
    std::optional<double> scrub;
    double maximum;
    double value;
    bool enabled;
    std::string time;
  };
  const Case kCases[] = {
      // No known duration: range 0 to 1, disabled.
      {0, 0, std::nullopt, 1, 0, false, "0:00 / 0:00"},
      // Beyond the end: the slider at its end, the time row the real position.
      {250, 200, std::nullopt, 200, 200, true, "4:10 / 3:20"},
      {0.4, 0, std::nullopt, 1, 0.4, false, "0:00 / 0:00"},
      // While dragged: the scrubbed position in both.
      {10, 200, 42.7, 200, 42.7, true, "0:42 / 3:20"},
  };
  for (const Case& c : kCases) {
    OfflineScreenInput in = library();
    in.current = in.tracks[2];
    in.isOfflineQueue = true;
    in.playbackPosition = c.position;
    in.playbackDuration = c.duration;
    // Copied out by value: the state is a temporary that ends with this statement, so a reference
    // into it would dangle.
    const OfflineTransport t = *offlineScreenState(in, c.scrub).nowPlaying->transport;
    EXPECT_EQ(t.sliderMaximum, c.maximum) << c.position << " " << c.duration;
    EXPECT_EQ(t.sliderValue, c.value) << c.position << " " << c.duration;
    EXPECT_EQ(t.sliderEnabled, c.enabled) << c.position << " " << c.duration;
    EXPECT_EQ(t.time, c.time);
  }
}

// Each of the two conditions is broken once, against one case where both hold.
TEST(OfflineScreenState, AlternativePauseOnlyWhileReadyAndPlaying) {
  struct Case {
    bool ready;
    std::string state;
    bool enabled;
  };
  const Case kCases[] = {{true, "playing", true}, {false, "playing", false}, {true, "loading", false}};
  for (const Case& c : kCases) {
    OfflineScreenInput in = library(c.ready);
    in.current = savedTrack(9, "Со страницы");
    in.state = c.state;
    const OfflineScreenState s = offlineScreenState(in, std::nullopt);
    EXPECT_FALSE(s.nowPlaying->transport);
    EXPECT_EQ(s.nowPlaying->alternativePauseEnabled, c.enabled) << c.ready << c.state;
  }
}

// The upper limit is tested at and beyond its edge: 86400 / 60 gives 1440 minutes, and 90000 is
// cut to the same text. Positive infinity becomes 0 rather than the upper limit, because the
// finite check runs before the clamp.
TEST(OfflineClock, Formats) {
  struct Case {
    double in;
    const char* want;
  };
  const Case kCases[] = {
      {0, "0:00"},
      {59.9, "0:59"},  // truncated, not rounded
      {61, "1:01"},
      {3600, "60:00"},  // minutes without an hour field
      {86400, "1440:00"},
      {90000, "1440:00"},  // clamped
      {-5, "0:00"},
      {std::numeric_limits<double>::infinity(), "0:00"},
      {-std::numeric_limits<double>::infinity(), "0:00"},
      {std::nan(""), "0:00"},
  };
  for (const Case& c : kCases) EXPECT_EQ(offlineClock(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace harmonova
