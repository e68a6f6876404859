// FakeSystemPlayer and FakePlayerItem: the system player and its items for
// tests, in virtual time on the test's main loop.
//
// The player never plays by itself: play() asks, and it plays (time control
// status playing) once the current item is ready, unless the test stalls it.
// Its position advances with the loop's virtual time at the player's rate
// while it plays, never past the item's duration; the periodic time observers
// tick every interval of that time. The end of an item comes only when the
// test calls finishCurrentItem(). Every observer call is posted to the loop.
//
// Items settle as their script says (ready, failed, or left unknown for the
// test) once they become current. Their audio tracks load on a later turn, or
// when the test lets them.
//
// It owns the platform's tap factory (taps()), and runs the taps it made:
// render() plays a stretch of the current item's audio: each track is the
// taps' generated tone (FakeAudioProcessingTap::tone()), sent through the tap
// its item's audio mix names for it, as the platform's audio path would
// (44.1 kHz stereo 32-bit float planes, at most 4096 frames a cycle), or
// played untouched without one.
//
// Protocol checks (each a test failure): a seek that is not at timescale 600
// with zero tolerances, setRate() with the rate already set, a volume outside
// 0 ... 1, an item that another player made, a status change after failed, an
// audio mix with a tap that is not post-effects, rendering through a tap that
// the player's factory did not make.
//
// Every call is recorded in calls() as a short text: "play", "pause",
// "replace 2" (the item's number, 1 for the first made; "replace none"),
// "seek 750/600", "rate 1.5", "defaultRate 1.25", "volume 0.5".
//
// Test thread only; the loop must outlive the player and its items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/callback_list.h"
#include "platform/system_player.h"
#include "runtime/main_loop.h"
#include "testing/fake_audio_processing_tap_factory.h"

namespace harmonova::testing {

class FakeSystemPlayer;

// One audio track of a fake item; `index` is its position in the item.
class FakeAudioTrack final : public AudioTrack {
 public:
  explicit FakeAudioTrack(std::size_t index) : index_(index) {}
  [[nodiscard]] std::size_t index() const noexcept { return index_; }

 private:
  std::size_t index_;
};

class FakePlayerItem final : public PlayerItem, public std::enable_shared_from_this<FakePlayerItem> {
 public:
  // What a new item does by itself.
  struct Script {
    // Taken on a later turn once the item is current; none leaves it unknown.
    std::optional<PlayerItemStatus> settle = PlayerItemStatus::readyToPlay;
    // Reported from the moment the item settles as ready; NaN before.
    double duration = 180;
    std::size_t audioTracks = 1;
    // Track loads wait for finishTrackLoads() / failTrackLoads().
    bool holdTrackLoads = false;
  };

  FakePlayerItem(MainLoop& loop, FakeSystemPlayer& player, std::size_t number, MediaSource source, Script script);

  // PlayerItem
  [[nodiscard]] PlayerItemStatus status() const override { return status_; }
  Subscription observeStatus(std::function<void(PlayerItemStatus)> changed) override;
  [[nodiscard]] double duration() const override { return duration_; }
  Subscription observeDidPlayToEnd(std::function<void()> ended) override;
  [[nodiscard]] PitchAlgorithm pitchAlgorithm() const override { return pitchAlgorithm_; }
  void setPitchAlgorithm(PitchAlgorithm algorithm) override;
  [[nodiscard]] Task<std::vector<std::shared_ptr<AudioTrack>>> loadAudioTracks() override;
  void setAudioMix(AudioMix mix) override;

  // Test controls.
  [[nodiscard]] const MediaSource& source() const noexcept { return source_; }
  // 1 for the first item the player made, 2 for the next, ...
  [[nodiscard]] std::size_t number() const noexcept { return number_; }
  // Changes the status now and tells the observers on a later turn.
  void setStatus(PlayerItemStatus status);
  void setDuration(double seconds) { duration_ = seconds; }
  // Completes every held track load with the script's tracks, or fails them.
  void finishTrackLoads();
  void failTrackLoads(std::exception_ptr error);

  [[nodiscard]] const std::vector<std::shared_ptr<FakeAudioTrack>>& audioTracks() const noexcept { return tracks_; }
  [[nodiscard]] std::size_t trackLoadsCancelled() const noexcept { return trackLoadsCancelled_; }
  [[nodiscard]] std::size_t trackLoadsPending() const noexcept { return pendingLoads_.size(); }
  [[nodiscard]] const AudioMix& audioMix() const noexcept { return mix_; }
  [[nodiscard]] std::size_t audioMixesSet() const noexcept { return mixesSet_; }
  // The next frame of track `index` that render() plays.
  [[nodiscard]] std::uint64_t trackPosition(std::size_t index) const { return positions_.at(index); }

 private:
  friend class FakeSystemPlayer;
  struct TrackLoad {
    std::vector<std::shared_ptr<AudioTrack>> tracks;
    std::exception_ptr error;
  };

  // The player made it current.
  void becameCurrent();
  void postEnd();
  void completeLoads(std::exception_ptr error);

  MainLoop& loop_;
  FakeSystemPlayer* player_;  // cleared when the player goes first
  std::size_t number_;
  MediaSource source_;
  Script script_;
  PlayerItemStatus status_ = PlayerItemStatus::unknown;
  double duration_;
  PitchAlgorithm pitchAlgorithm_ = PitchAlgorithm::spectral;
  bool settleScheduled_ = false;
  CallbackList<PlayerItemStatus> statusObservers_;
  CallbackList<> endObservers_;
  std::vector<std::shared_ptr<FakeAudioTrack>> tracks_;
  std::map<std::uint64_t, std::function<void(TrackLoad)>> pendingLoads_;
  std::uint64_t nextLoad_ = 1;
  std::size_t trackLoadsCancelled_ = 0;
  AudioMix mix_;
  std::size_t mixesSet_ = 0;
  std::vector<std::uint64_t> positions_;
};

class FakeSystemPlayer final : public SystemPlayer {
 public:
  // The stream format of every track, and the largest cycle.
  static constexpr double kSampleRate = 44100;
  static constexpr std::int64_t kMaxFrames = 4096;

  explicit FakeSystemPlayer(MainLoop& loop);
  ~FakeSystemPlayer() override;
  FakeSystemPlayer(const FakeSystemPlayer&) = delete;
  FakeSystemPlayer& operator=(const FakeSystemPlayer&) = delete;

  // SystemPlayer
  [[nodiscard]] std::shared_ptr<PlayerItem> makeItem(MediaSource source) override;
  [[nodiscard]] std::shared_ptr<PlayerItem> currentItem() const override { return current_; }
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
  void play() override;
  void pause() override;
  [[nodiscard]] float rate() const override { return rate_; }
  void setRate(float rate) override;
  [[nodiscard]] float defaultRate() const override { return defaultRate_; }
  void setDefaultRate(float rate) override;
  [[nodiscard]] float volume() const override { return volume_; }
  void setVolume(float volume) override;
  [[nodiscard]] double currentTime() const override;
  void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) override;
  [[nodiscard]] TimeControlStatus timeControlStatus() const override { return status_; }
  Subscription observeTimeControlStatus(std::function<void()> changed) override;
  Subscription addPeriodicTimeObserver(MediaTime interval, std::function<void()> tick) override;

  // The tap factory for the audio mixes of this player's items: hand it to
  // whoever builds them.
  [[nodiscard]] FakeAudioProcessingTapFactory& taps() noexcept { return taps_; }

  // Test controls.
  // The script of every item made from now on.
  void setItemScript(FakePlayerItem::Script script) { script_ = script; }
  // Every item made so far, in order.
  [[nodiscard]] const std::vector<std::shared_ptr<FakePlayerItem>>& items() const noexcept { return items_; }
  // The current item as a fake, or null.
  [[nodiscard]] std::shared_ptr<FakePlayerItem> currentFakeItem() const;
  // While stalled, a player asked to play waits (buffering) instead of playing.
  void setStalled(bool stalled);
  // Overrides the position (NaN and negative values included) from now on.
  void setCurrentTime(double seconds);
  // The current item plays to its end: the position goes to its duration, the
  // player pauses and the item's end observers are told on a later turn.
  void finishCurrentItem();

  // Audio: one vector of planes (channel 0, channel 1) per track.
  using Audio = std::vector<std::vector<std::vector<float>>>;

  // render()
  //
  // Plays the next `frames` frames of every track of the current item, in
  // cycles of at most kMaxFrames, and returns what reached the output. Only
  // while the player plays: otherwise nothing is rendered (an empty result).
  // A tap is prepared before its first cycle. The position in a track is the
  // item's: a tap put on a track already played picks up there.
  Audio render(std::int64_t frames);

  [[nodiscard]] const std::vector<std::string>& calls() const noexcept { return calls_; }
  void clearCalls() { calls_.clear(); }
  // The seeks made, in order.
  [[nodiscard]] const std::vector<MediaTime>& seeks() const noexcept { return seeks_; }
  [[nodiscard]] std::size_t timeControlObservers() const noexcept { return statusObservers_.size(); }
  [[nodiscard]] std::size_t periodicObservers() const;

 private:
  friend class FakePlayerItem;
  struct Periodic {
    Duration interval;
    std::function<void()> tick;
    TimerHandle timer;
  };
  struct PeriodicSet {
    std::map<std::uint64_t, Periodic> observers;
    std::uint64_t nextId = 1;
  };

  // Recomputes the time control status; re-anchors the clock and (re)arms the
  // periodic ticks when it changes, and tells the observers on a later turn.
  void refreshStatus();
  void anchorTime(double seconds);
  void armTick(std::uint64_t id);
  void disarmTicks();

  MainLoop& loop_;
  // Before the items, whose mixes hold its taps.
  FakeAudioProcessingTapFactory taps_;
  FakePlayerItem::Script script_;
  std::vector<std::shared_ptr<FakePlayerItem>> items_;
  std::shared_ptr<FakePlayerItem> current_;
  float rate_ = 0;
  float defaultRate_ = 1;
  float volume_ = 1;
  bool stalled_ = false;
  TimeControlStatus status_ = TimeControlStatus::paused;
  // The position is anchorSeconds_ at anchorUptime_, advancing at rate_ while playing.
  double anchorSeconds_ = 0;
  Duration anchorUptime_{};
  CallbackList<> statusObservers_;
  std::shared_ptr<PeriodicSet> periodic_ = std::make_shared<PeriodicSet>();
  std::vector<std::string> calls_;
  std::vector<MediaTime> seeks_;
};

}  // namespace harmonova::testing
