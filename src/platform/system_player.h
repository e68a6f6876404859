// SystemPlayer: the one player of the system's media framework: it plays one
// item at a time, at a rate and a volume, and reports where it is and whether
// it is actually playing.
//
// The caller (the native player) is its only user. It owns nothing of the
// caller's; the caller shares the items with it. Main loop only. Observers are
// posted, never called inside the call that caused the change; a Subscription
// reset meanwhile stops a posted call too (see subscription.h). The player
// never starts playing by itself: only play() (or setRate() above 0) starts it.
//
// On Linux it is one GStreamer `playbin` (audio only, soft volume, our
// processing element in its audio filter); see platform/linux/.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/media_time.h"
#include "platform/player_item.h"
#include "runtime/subscription.h"

namespace harmonova {

// What an item plays: a local file or an https URL.
struct MediaSource {
  enum class Kind { file, https };

  [[nodiscard]] static MediaSource file(std::filesystem::path path) { return {Kind::file, std::move(path), {}}; }
  [[nodiscard]] static MediaSource https(std::string url) { return {Kind::https, {}, std::move(url)}; }

  Kind kind = Kind::file;
  std::filesystem::path path;  // kind file: an absolute path
  std::string url;             // kind https: an absolute https URL, as written

  friend bool operator==(const MediaSource&, const MediaSource&) = default;
};

enum class TimeControlStatus {
  paused,                        // not playing and not trying to
  waitingToPlayAtSpecifiedRate,  // asked to play, waiting for data (loading, buffering)
  playing,                       // audio is advancing
};

class SystemPlayer {
 public:
  virtual ~SystemPlayer() = default;

  // makeItem()
  //
  // A new item for `source`, not yet the current one. Loading starts at once;
  // a source that cannot be opened shows as status failed later, never as an
  // exception here.
  [[nodiscard]] virtual std::shared_ptr<PlayerItem> makeItem(MediaSource source) = 0;

  // The current item, or null.
  [[nodiscard]] virtual std::shared_ptr<PlayerItem> currentItem() const = 0;
  // Makes `item` (one of this player's items, or null for none) current. The
  // position starts at 0; playing or not stays as it was.
  virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item) = 0;

  // play() plays at defaultRate(); pause() stops. Both are requests: the time
  // control status shows what happens.
  virtual void play() = 0;
  virtual void pause() = 0;

  // The rate asked for: 0 while paused, the playing rate otherwise (also while
  // waiting to play). Set it only to change it: setRate() with the current
  // rate is a caller's error.
  [[nodiscard]] virtual float rate() const = 0;
  virtual void setRate(float rate) = 0;
  // The rate the next play() uses; 1 at first.
  [[nodiscard]] virtual float defaultRate() const = 0;
  virtual void setDefaultRate(float rate) = 0;

  // 0 ... 1; 1 at first. Applied after the audio mix's taps.
  [[nodiscard]] virtual float volume() const = 0;
  virtual void setVolume(float volume) = 0;

  // The position in the current item in seconds; NaN when not known (no item).
  [[nodiscard]] virtual double currentTime() const = 0;

  // seek()
  //
  // Moves the position of the current item to `time`, landing within the
  // tolerances (zero tolerances: exactly there). Nothing without an item.
  virtual void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) = 0;

  [[nodiscard]] virtual TimeControlStatus timeControlStatus() const = 0;
  // `changed` runs after each change of timeControlStatus(); read it then.
  virtual Subscription observeTimeControlStatus(std::function<void()> changed) = 0;

  // addPeriodicTimeObserver()
  //
  // `tick` runs every `interval` of playback while the player plays, and may
  // run at other moments too (playback starting or stopping, a seek); callers
  // must not count on how many ticks they get.
  virtual Subscription addPeriodicTimeObserver(MediaTime interval, std::function<void()> tick) = 0;
};

}  // namespace harmonova
