/*
 * Keeps the rate, volume and periodic observers of a player and applies them to whichever item is
 * current. Each change of rate goes through applyRate() to the item, whose hooks lead back to
 * refreshStatus(). That derives the time control status and, when it changed, notifies the
 * observers and re-arms their timers.
 */
#include "platform/linux/gstreamer/gstreamer_system_player.h"

#include <cmath>
#include <limits>
#include <utility>

namespace harmonova {

GStreamerSystemPlayer::GStreamerSystemPlayer(MainLoop& loop, GStreamerPlayerOptions options)
    : loop_(loop), options_(std::move(options)) {}

GStreamerSystemPlayer::~GStreamerSystemPlayer() {
  // Items are shared and may outlive the player, whose address the hooks hold.
  if (current_) current_->setPlayerHooks(nullptr, nullptr);
}

std::shared_ptr<PlayerItem> GStreamerSystemPlayer::makeItem(MediaSource source) {
  return std::make_shared<GStreamerPlayerItem>(loop_, options_, source);
}

void GStreamerSystemPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  // An item of another class casts to null and so leaves the player without a current item.
  auto next = std::dynamic_pointer_cast<GStreamerPlayerItem>(item);
  if (next == current_) return;
  if (current_) {
    // Unhooked before it is paused, so the old item's changes no longer reach this player.
    current_->setPlayerHooks(nullptr, nullptr);
    current_->setPlayback(0);
  }
  current_ = std::move(next);
  if (current_) {
    current_->setPlayerHooks([this] { refreshStatus(); },
                             [this] {
                               // The end pauses the player, as the system player does.
                               rate_ = 0;
                               applyRate();
                             });
    // An item that was played before starts over; a fresh one at 0 is spared the seek.
    if (current_->position() != 0 || current_->ended()) current_->seek(0, true);
    current_->setVolume(volume_);
    applyRate();
  }
  refreshStatus();
}

void GStreamerSystemPlayer::play() {
  // A rate already set is kept; after pause() it is 0, and the default applies.
  if (rate_ == 0) rate_ = defaultRate_;
  applyRate();
}

void GStreamerSystemPlayer::pause() {
  rate_ = 0;
  applyRate();
}

void GStreamerSystemPlayer::setRate(float rate) {
  // NaN, infinite and negative rates all pause.
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 0;
  applyRate();
}

void GStreamerSystemPlayer::setVolume(float volume) {
  volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
  if (current_) current_->setVolume(volume_);
}

double GStreamerSystemPlayer::currentTime() const {
  return current_ ? current_->position() : std::numeric_limits<double>::quiet_NaN();
}

void GStreamerSystemPlayer::seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) {
  if (!current_ || !time.valid()) return;
  // One tolerance above zero is enough to allow the quicker, inexact seek.
  const bool exact = toleranceBefore.value == 0 && toleranceAfter.value == 0;
  current_->seek(time.seconds(), exact);
}

Subscription GStreamerSystemPlayer::observeTimeControlStatus(std::function<void()> changed) {
  return statusObservers_.add(std::move(changed));
}

Subscription GStreamerSystemPlayer::addPeriodicTimeObserver(MediaTime interval, std::function<void()> tick) {
  const std::uint64_t id = nextPeriodic_++;
  const double seconds = interval.valid() && interval.seconds() > 0 ? interval.seconds() : 0.5;
  periodic_->emplace(id, Periodic{durationFromSeconds(seconds), std::move(tick), TimerHandle()});
  arm(id, false);
  // Holds the map weakly, so a subscription may end after the player is gone.
  return Subscription([weak = std::weak_ptr(periodic_), id] {
    if (auto periodic = weak.lock()) periodic->erase(id);
  });
}

void GStreamerSystemPlayer::applyRate() {
  if (current_) current_->setPlayback(rate_);
  refreshStatus();
}

void GStreamerSystemPlayer::refreshStatus() {
  TimeControlStatus status = TimeControlStatus::paused;
  if (rate_ > 0 && current_ && current_->status() != PlayerItemStatus::failed && !current_->ended()) {
    status = current_->advancing() ? TimeControlStatus::playing : TimeControlStatus::waitingToPlayAtSpecifiedRate;
  }
  if (status == status_) return;
  status_ = status;
  statusObservers_.postNotify(loop_);
  // Each status change gives every observer one immediate tick, and the timer starts or stops with
  // the new status.
  armTicks(true);
}

void GStreamerSystemPlayer::armTicks(bool tickNow) {
  for (auto& [id, periodic] : *periodic_) arm(id, tickNow);
}

void GStreamerSystemPlayer::arm(std::uint64_t id, bool tickNow) {
  auto found = periodic_->find(id);
  if (found == periodic_->end()) return;
  Periodic& p = found->second;
  p.timer.cancel();
  auto fire = [this, weak = std::weak_ptr(periodic_), id] {
    auto periodic = weak.lock();
    if (!periodic || periodic->find(id) == periodic->end()) return;
    // Copied, because the tick may end its own subscription and erase the entry. Re-arming comes
    // first for the same reason.
    std::function<void()> tick = periodic->at(id).tick;
    arm(id, false);
    tick();
  };
  if (tickNow) {
    p.timer = loop_.schedule(Duration::zero(), fire);
  } else if (status_ == TimeControlStatus::playing) {
    // The interval is media time: 0.5 seconds at rate 2 is a timer of 0.25. Rates below 0.01 count
    // as 0.01, which bounds the wait.
    p.timer = loop_.schedule(std::chrono::duration_cast<Duration>(p.interval / std::max(rate_, 0.01f)), fire);
  }
}

}  // namespace harmonova
