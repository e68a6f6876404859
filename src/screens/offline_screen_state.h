// OfflineScreenState: what the saved-music screen shows, as plain values: the
// switch's status rows, the library's rows, and the now-playing section with
// its slider, time, transport, repeat and shuffle; each control with whether
// it can be used now.
//
//   OfflineScreenState s = offlineScreenState(input, /*scrubPosition=*/std::nullopt);
//   for (const OfflineTrackRow& row : s.rows) ...
//
// Pure functions of the player's published fields and the shell's offline
// flags; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/saved_track.h"

namespace harmonova {

namespace OfflineScreenTexts {
inline constexpr std::string_view title = "Сохранено";
inline constexpr std::string_view back = "В приложение";
inline constexpr std::string_view importAudio = "Импорт";
inline constexpr std::string_view retry = "Повторить";
inline constexpr std::string_view switching = "Закрываем комнату…";
inline constexpr std::string_view emptyLibrary =
    "Сохранённых треков пока нет. Вернись в приложение с интернетом и сохрани музыку заранее.";
inline constexpr std::string_view remove = "Удалить";
inline constexpr std::string_view nowPlaying = "Сейчас играет";
inline constexpr std::string_view position = "Позиция трека";
inline constexpr std::string_view previous = "Предыдущий трек";
inline constexpr std::string_view next = "Следующий трек";
inline constexpr std::string_view pause = "Пауза";
inline constexpr std::string_view resume = "Продолжить";
inline constexpr std::string_view repeat = "Повтор";
inline constexpr std::string_view shuffle = "Вперемешку";
inline constexpr std::string_view notOfflineQueue = "Выбери сохранённый трек, чтобы продолжить без сети.";
}  // namespace OfflineScreenTexts

// The repeat picker's options, in their order.
struct RepeatOption {
  std::string_view label;
  std::string_view value;
};
inline constexpr RepeatOption repeatOptions[] = {{"Выключен", "off"}, {"Очередь", "all"}, {"Один трек", "one"}};

// The fields the screen reads: the player's, then the shell's.
struct OfflineScreenInput {
  std::vector<SavedTrack> tracks;
  std::optional<SavedTrack> current;
  std::string state = "paused";
  std::string playerError;
  double playbackPosition = 0;
  double playbackDuration = 0;
  std::string repeatMode = "off";
  bool shuffle = false;
  bool isOfflineQueue = false;
  // AppShell.offlineReady and AppShell.offlineError.
  bool ready = false;
  std::string error;
};

enum class TrackIcon { musicNote, waveform };

struct OfflineTrackRow {
  std::string id;
  std::string title;
  std::string artist;
  TrackIcon icon = TrackIcon::musicNote;
  // The row's tap and its delete action.
  bool enabled = false;
  friend bool operator==(const OfflineTrackRow&, const OfflineTrackRow&) = default;
};

// The five rows of the now-playing section while the offline queue plays.
struct OfflineTransport {
  // The slider: 0 to sliderMaximum, at sliderValue.
  double sliderMaximum = 1;
  double sliderValue = 0;
  bool sliderEnabled = false;
  // "<position> / <duration>".
  std::string time;
  // The transport row as a whole: previous, play or pause, next.
  bool enabled = false;
  // "Пауза" while playing, else "Продолжить".
  std::string playPause;
  // The option of repeatOptions that is selected; none for a mode outside them.
  std::optional<std::size_t> repeatIndex;
  bool shuffle = false;
  // The picker and the toggle.
  bool settingsEnabled = false;
  friend bool operator==(const OfflineTransport&, const OfflineTransport&) = default;
};

struct OfflineNowPlaying {
  std::string title;
  // The player's error; absent while it is "".
  std::optional<std::string> error;
  // Exactly one of the two: the transport for the offline queue, otherwise
  // the hint with its own "Пауза" button.
  std::optional<OfflineTransport> transport;
  bool alternativePauseEnabled = false;
  friend bool operator==(const OfflineNowPlaying&, const OfflineNowPlaying&) = default;
};

struct OfflineScreenState {
  bool importEnabled = false;
  // Status rows: the switch error with "Повторить", else the progress row
  // while not ready, else none.
  enum class Status { none, switching, failed };
  Status status = Status::none;
  std::string statusText;
  bool emptyLibrary = false;
  std::vector<OfflineTrackRow> rows;
  std::optional<OfflineNowPlaying> nowPlaying;
  friend bool operator==(const OfflineScreenState&, const OfflineScreenState&) = default;
};

// offlineScreenState()
//
// The screen for `input`, with the slider held at `scrubPosition` while the
// user drags it.
[[nodiscard]] OfflineScreenState offlineScreenState(const OfflineScreenInput& input,
                                                    std::optional<double> scrubPosition);

// offlineClock()
//
// "m:ss" of whole seconds, the value clamped to 0 ... 86400 (not finite: 0);
// minutes without a limit.
//   offlineClock(61) == "1:01"; offlineClock(86400) == "1440:00"
[[nodiscard]] std::string offlineClock(double seconds);

}  // namespace harmonova
