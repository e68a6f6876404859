// GStreamerSystemPlayer: the SystemPlayer over GStreamer. Each item is a
// playbin of its own (GStreamerPlayerItem); the player drives the current
// one: play and pause are its state, a rate is a flushing accurate seek from
// where it is (scaletempo or the varispeed resampler play it), the volume is
// playbin's software volume after our filter. At the end of an item the
// player pauses, as a system player does.
//
// The time control status is playing while the current item's audio advances,
// waiting while it is asked to play but prerolling, buffering or seeking, and
// paused otherwise. Periodic observers tick every interval of playback (the
// interval divided by the rate, in real time) while it plays, and once at each
// change of the status.
//
// Main loop only: the GLib default context, which `loop` must run.
#pragma once

#include <map>
#include <memory>

#include "runtime/callback_list.h"
#include "platform/linux/gstreamer/gstreamer_player_item.h"
#include "platform/system_player.h"
#include "runtime/main_loop.h"

namespace harmonova {

class GStreamerSystemPlayer final : public SystemPlayer {
 public:
  GStreamerSystemPlayer(MainLoop& loop, GStreamerPlayerOptions options = {});
  ~GStreamerSystemPlayer() override;
  GStreamerSystemPlayer(const GStreamerSystemPlayer&) = delete;
  GStreamerSystemPlayer& operator=(const GStreamerSystemPlayer&) = delete;

  [[nodiscard]] std::shared_ptr<PlayerItem> makeItem(MediaSource source) override;
  [[nodiscard]] std::shared_ptr<PlayerItem> currentItem() const override { return current_; }
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
  void play() override;
  void pause() override;
  [[nodiscard]] float rate() const override { return rate_; }
  void setRate(float rate) override;
  [[nodiscard]] float defaultRate() const override { return defaultRate_; }
  void setDefaultRate(float rate) override { defaultRate_ = rate; }
  [[nodiscard]] float volume() const override { return volume_; }
  void setVolume(float volume) override;
  [[nodiscard]] double currentTime() const override;
  void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) override;
  [[nodiscard]] TimeControlStatus timeControlStatus() const override { return status_; }
  Subscription observeTimeControlStatus(std::function<void()> changed) override;
  Subscription addPeriodicTimeObserver(MediaTime interval, std::function<void()> tick) override;

 private:
  struct Periodic {
    Duration interval;
    std::function<void()> tick;
    TimerHandle timer;
  };

  void applyRate();
  void refreshStatus();
  void armTicks(bool tickNow);
  void arm(std::uint64_t id, bool tickNow);

  MainLoop& loop_;
  const GStreamerPlayerOptions options_;
  std::shared_ptr<GStreamerPlayerItem> current_;
  float rate_ = 0;
  float defaultRate_ = 1;
  float volume_ = 1;
  TimeControlStatus status_ = TimeControlStatus::paused;
  CallbackList<> statusObservers_;
  std::shared_ptr<std::map<std::uint64_t, Periodic>> periodic_ = std::make_shared<std::map<std::uint64_t, Periodic>>();
  std::uint64_t nextPeriodic_ = 1;
};

}  // namespace harmonova
