/*
 * Simulates playback without any real audio clock. The position is an anchor plus the loop time
 * elapsed since, times the rate, so a change of rate or status first folds the elapsed stretch
 * into a new anchor. The status is derived in one place from the rate, the current item's
 * readiness and the stall flag, and that place also starts and stops the periodic ticks. Items
 * report their status changes back to the player that holds them as current, and observers hear of
 * changes through the loop, after the caller's own step has finished.
 */
#include "testing/fake_system_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <utility>

#include "runtime/await_callback.h"
#include "runtime/cancellation.h"

namespace harmonova::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stream formatting gives "1.5" where std::to_string would give "1.500000"; the recorded call
// texts depend on the short form.
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

FakePlayerItem::FakePlayerItem(MainLoop& loop, FakeSystemPlayer& player, std::size_t number, MediaSource source,
                               Script script)
    : loop_(loop), player_(&player), number_(number), source_(std::move(source)), script_(script), duration_(kNaN) {
  for (std::size_t i = 0; i < script_.audioTracks; ++i) tracks_.push_back(std::make_shared<FakeAudioTrack>(i));
  positions_.assign(script_.audioTracks, 0);
}

Subscription FakePlayerItem::observeStatus(std::function<void(PlayerItemStatus)> changed) {
  // The initial call goes to this observer alone, unless it is gone by then.
  auto shared = std::make_shared<std::function<void(PlayerItemStatus)>>(std::move(changed));
  // The registered callback keeps the function alive. Once the subscription has dropped it, the
  // weak pointer is empty and the posted initial call does nothing.
  std::weak_ptr<std::function<void(PlayerItemStatus)>> weak = shared;
  Subscription subscription = statusObservers_.add([shared](PlayerItemStatus status) { (*shared)(status); });
  // The status is captured at registration, so a change made before this turn does not alter what
  // the initial call reports.
  loop_.post([weak, status = status_] {
    if (auto call = weak.lock()) (*call)(status);
  });
  return subscription;
}

Subscription FakePlayerItem::observeDidPlayToEnd(std::function<void()> ended) {
  return endObservers_.add(std::move(ended));
}

void FakePlayerItem::setPitchAlgorithm(PitchAlgorithm algorithm) { pitchAlgorithm_ = algorithm; }

Task<std::vector<std::shared_ptr<AudioTrack>>> FakePlayerItem::loadAudioTracks() {
  // Keeps the item alive while the coroutine is suspended, even if every other owner lets go.
  const std::shared_ptr<FakePlayerItem> self = shared_from_this();
  const std::uint64_t id = nextLoad_++;
  auto start = [this, id](std::function<void(TrackLoad)> done) {
    pendingLoads_.emplace(id, std::move(done));
    if (!script_.holdTrackLoads) {
      // This completes all pending loads, not just this one. With two loads started in one turn,
      // the first posted call finishes both and the second finds none.
      loop_.post([weak = weak_from_this()] {
        if (auto item = weak.lock()) item->completeLoads(nullptr);
      });
    }
  };
  TrackLoad load;
  try {
    load = co_await awaitCallback<TrackLoad>(start);
  } catch (const CancellationError&) {
    // The stored callback belongs to a wait that has ended, so it is removed before a later
    // completion could call it.
    ++trackLoadsCancelled_;
    pendingLoads_.erase(id);
    throw;
  }
  if (load.error) std::rethrow_exception(load.error);
  co_return std::move(load.tracks);
}

void FakePlayerItem::setAudioMix(AudioMix mix) {
  for (const AudioMixInput& input : mix.inputs) {
    // A tap of another type gives null here and passes; render() is where a tap unknown to the
    // factory is reported.
    const auto* tap = dynamic_cast<const FakeAudioProcessingTap*>(input.tap.get());
    if (tap != nullptr && tap->creationFlags() != kAudioProcessingTapPostEffects) {
      ADD_FAILURE() << "an audio mix with a tap that is not post-effects";
    }
  }
  mix_ = std::move(mix);
  ++mixesSet_;
}

void FakePlayerItem::setStatus(PlayerItemStatus status) {
  // Failed is final, though setting failed again is accepted and notifies once more.
  if (status_ == PlayerItemStatus::failed && status != PlayerItemStatus::failed) {
    ADD_FAILURE() << "a failed item changed its status";
    return;
  }
  status_ = status;
  // Only a duration still unset is filled in: after setDuration(35) the item becomes ready with
  // 35, not the script's 180.
  if (status == PlayerItemStatus::readyToPlay && std::isnan(duration_)) duration_ = script_.duration;
  statusObservers_.postNotify(loop_, status);
  // Must follow the assignment above, since the player reads this item's new status to decide
  // whether it can play.
  if (player_ != nullptr && player_->current_.get() == this) player_->refreshStatus();
}

void FakePlayerItem::finishTrackLoads() { completeLoads(nullptr); }

void FakePlayerItem::failTrackLoads(std::exception_ptr error) { completeLoads(std::move(error)); }

void FakePlayerItem::completeLoads(std::exception_ptr error) {
  // The map is emptied before any callback runs, so a load started from within one joins a fresh
  // map instead of disturbing this loop.
  std::map<std::uint64_t, std::function<void(TrackLoad)>> pending = std::exchange(pendingLoads_, {});
  for (auto& [id, done] : pending) {
    TrackLoad load;
    load.error = error;
    if (!error) load.tracks.assign(tracks_.begin(), tracks_.end());
    done(std::move(load));
  }
}

void FakePlayerItem::becameCurrent() {
  // An item settles at most once, even if it is made current repeatedly.
  if (settleScheduled_ || !script_.settle) return;
  settleScheduled_ = true;
  loop_.post([weak = weak_from_this(), settle = *script_.settle] {
    auto item = weak.lock();
    // A status the test has set in the meantime wins over the script.
    if (item && item->status_ == PlayerItemStatus::unknown) item->setStatus(settle);
  });
}

void FakePlayerItem::postEnd() { endObservers_.postNotify(loop_); }

FakeSystemPlayer::FakeSystemPlayer(MainLoop& loop) : loop_(loop) {}

// Items are shared and may outlive the player, so their back pointers are cleared; the tick timers
// are cancelled because their callbacks use the player.
FakeSystemPlayer::~FakeSystemPlayer() {
  disarmTicks();
  for (const auto& item : items_) item->player_ = nullptr;
}

std::shared_ptr<PlayerItem> FakeSystemPlayer::makeItem(MediaSource source) {
  auto item = std::make_shared<FakePlayerItem>(loop_, *this, items_.size() + 1, std::move(source), script_);
  items_.push_back(item);
  return item;
}

void FakeSystemPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  // A null item is valid and empties the player. A foreign one is reported, leaving the current
  // item and the call record untouched.
  std::shared_ptr<FakePlayerItem> fake = std::dynamic_pointer_cast<FakePlayerItem>(item);
  if (item && (!fake || std::find(items_.begin(), items_.end(), fake) == items_.end())) {
    ADD_FAILURE() << "replaceCurrentItem with an item this player did not make";
    return;
  }
  calls_.push_back(fake ? "replace " + std::to_string(fake->number()) : "replace none");
  current_ = std::move(fake);
  // A new item starts at 0 and no item means NaN. The rate is kept, so a player already asked to
  // play goes on with the new item once that is ready.
  anchorTime(current_ ? 0 : kNaN);
  if (current_) current_->becameCurrent();
  refreshStatus();
}

void FakeSystemPlayer::play() {
  calls_.push_back("play");
  // With a rate already set, play() changes nothing: a player at 1.5 is not put back to the
  // default rate.
  if (rate_ == 0) {
    anchorTime(currentTime());
    rate_ = defaultRate_;
  }
  refreshStatus();
}

void FakeSystemPlayer::pause() {
  calls_.push_back("pause");
  // Has to come before the rate is cleared. After 10 s at rate 1.5 it stores 15 s of progress;
  // with the rate already 0 the position would fall back to the old anchor.
  anchorTime(currentTime());
  rate_ = 0;
  refreshStatus();
}

void FakeSystemPlayer::setRate(float rate) {
  calls_.push_back("rate " + number(rate));
  if (rate == rate_) ADD_FAILURE() << "setRate(" << rate << ") with the rate already set";
  // Fixes the time played so far at the old rate. Without it, 10 s played at rate 1 would count as
  // 20 s after a switch to 2.
  anchorTime(currentTime());
  rate_ = rate;
  refreshStatus();
}

void FakeSystemPlayer::setDefaultRate(float rate) {
  calls_.push_back("defaultRate " + number(rate));
  defaultRate_ = rate;
}

void FakeSystemPlayer::setVolume(float volume) {
  calls_.push_back("volume " + number(volume));
  // Written as a negation so that NaN is reported too.
  if (!(volume >= 0 && volume <= 1)) ADD_FAILURE() << "volume " << volume << " outside 0 ... 1";
  volume_ = volume;
}

double FakeSystemPlayer::currentTime() const {
  if (!current_) return kNaN;
  double t = anchorSeconds_;
  // A waiting player has a nonzero rate but does not advance.
  if (status_ == TimeControlStatus::playing) {
    t += std::chrono::duration<double>(loop_.uptime() - anchorUptime_).count() * rate_;
  }
  const double duration = current_->duration();
  // From an anchor of 170 at rate 1.5, 10 s later gives 185, cut to a duration of 180. An unknown
  // duration sets no limit.
  if (std::isfinite(duration) && t > duration) t = duration;
  return t;
}

void FakeSystemPlayer::seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) {
  calls_.push_back("seek " + std::to_string(time.value) + "/" + std::to_string(time.timescale));
  seeks_.push_back(time);
  if (time.timescale != 600) ADD_FAILURE() << "a seek at timescale " << time.timescale << ", not 600";
  if (!toleranceBefore.valid() || toleranceBefore.value != 0 || !toleranceAfter.valid() ||
      toleranceAfter.value != 0) {
    ADD_FAILURE() << "a seek with tolerances other than zero";
  }
  // Without an item the seek is still recorded, but there is no position to move.
  if (!current_) return;
  // Clamped to the item: 750/600 lands at 1.25 s, and 120000/600, which is 200 s, lands at 180 in
  // an item that long.
  double target = std::max(0.0, time.seconds());
  const double duration = current_->duration();
  if (std::isfinite(duration)) target = std::min(target, duration);
  anchorTime(target);
}

Subscription FakeSystemPlayer::observeTimeControlStatus(std::function<void()> changed) {
  return statusObservers_.add(std::move(changed));
}

Subscription FakeSystemPlayer::addPeriodicTimeObserver(MediaTime interval, std::function<void()> tick) {
  if (!interval.valid() || interval.value <= 0) {
    ADD_FAILURE() << "a periodic observer without a positive interval";
    return Subscription();
  }
  const std::uint64_t id = periodic_->nextId++;
  periodic_->observers.emplace(id, Periodic{durationFromSeconds(interval.seconds()), std::move(tick), TimerHandle()});
  // An observer added during playback starts ticking at once; otherwise refreshStatus() arms it
  // when playing begins.
  if (status_ == TimeControlStatus::playing) armTick(id);
  // The weak pointer lets the subscription outlive the player, in which case ending it does
  // nothing.
  return Subscription([weak = std::weak_ptr<PeriodicSet>(periodic_), id] {
    auto set = weak.lock();
    if (!set) return;
    auto found = set->observers.find(id);
    if (found == set->observers.end()) return;
    found->second.timer.cancel();
    set->observers.erase(found);
  });
}

std::shared_ptr<FakePlayerItem> FakeSystemPlayer::currentFakeItem() const { return current_; }

void FakeSystemPlayer::setStalled(bool stalled) {
  stalled_ = stalled;
  refreshStatus();
}

void FakeSystemPlayer::setCurrentTime(double seconds) { anchorTime(seconds); }

void FakeSystemPlayer::finishCurrentItem() {
  if (!current_) {
    ADD_FAILURE() << "finishCurrentItem without a current item";
    return;
  }
  const double duration = current_->duration();
  // An item without a known duration ends where it stands.
  anchorTime(std::isfinite(duration) ? duration : currentTime());
  rate_ = 0;
  // Called before postEnd(), so the player is already paused and its status notice is posted ahead
  // of the end notice.
  refreshStatus();
  current_->postEnd();
}

std::size_t FakeSystemPlayer::periodicObservers() const { return periodic_->observers.size(); }

FakeSystemPlayer::Audio FakeSystemPlayer::render(std::int64_t frames) {
  if (!current_ || status_ != TimeControlStatus::playing) return {};
  FakePlayerItem& item = *current_;
  Audio out(item.tracks_.size(), std::vector<std::vector<float>>(2));
  for (std::size_t t = 0; t < item.tracks_.size(); ++t) {
    FakeAudioProcessingTap* tap = nullptr;
    for (const AudioMixInput& input : item.mix_.inputs) {
      // If several inputs name the same track, the last one is used. A track with no input, or
      // with an unknown tap, plays the plain tone.
      if (input.track != item.tracks_[t]) continue;
      tap = taps_.find(input.tap.get());
      if (tap == nullptr) ADD_FAILURE() << "an audio mix with a tap this player did not make";
    }
    // A reference into the item, so progress carries over to the next render() and to whichever
    // tap is on the track then.
    std::uint64_t& position = item.positions_[t];
    if (tap != nullptr) {
      if (!tap->prepared()) tap->prepare(kMaxFrames, FakeAudioProcessingTap::planarFloat(kSampleRate, 2));
      if (tap->sourcePosition() != position) tap->seek(position);
    }
    for (std::int64_t done = 0; done < frames;) {
      // 10000 frames run as cycles of 4096, 4096 and 1808.
      const std::int64_t cycle = std::min(kMaxFrames, frames - done);
      if (tap != nullptr) {
        // What reaches the output is the frames the tap reports, from the buffers it left.
        const auto produced = static_cast<std::ptrdiff_t>(std::max<std::int64_t>(tap->process(cycle).frames, 0));
        const std::vector<std::vector<double>> planes = tap->outputPlanes();
        for (std::size_t c = 0; c < 2; ++c) {
          // Bounded by the plane's size, so a tap that reports more frames than it left cannot
          // cause a read past the end.
          const auto end = planes[c].begin() + std::min<std::ptrdiff_t>(produced, std::ssize(planes[c]));
          out[t][c].insert(out[t][c].end(), planes[c].begin(), end);
        }
        // Taken from the tap because it may consume more or fewer source frames than it puts out.
        position = tap->sourcePosition();
      } else {
        const std::vector<float> samples = FakeAudioProcessingTap::tone(position, static_cast<std::size_t>(cycle));
        position += static_cast<std::uint64_t>(cycle);
        for (auto& plane : out[t]) plane.insert(plane.end(), samples.begin(), samples.end());
      }
      // Counts the frames asked for, not those produced, so a tap that yields nothing shortens the
      // output instead of looping forever.
      done += cycle;
    }
  }
  return out;
}

void FakeSystemPlayer::refreshStatus() {
  TimeControlStatus next = TimeControlStatus::paused;
  if (rate_ != 0) {
    const bool ready = current_ && current_->status() == PlayerItemStatus::readyToPlay;
    // A nonzero rate alone means waiting; playing also needs a ready item and no stall.
    next = ready && !stalled_ ? TimeControlStatus::playing : TimeControlStatus::waitingToPlayAtSpecifiedRate;
  }
  if (next == status_) return;
  // Computed while the old status still holds, so time spent waiting is not counted when playing
  // starts, and time played is kept when it stops.
  anchorTime(currentTime());
  status_ = next;
  if (status_ == TimeControlStatus::playing) {
    for (const auto& [id, observer] : periodic_->observers) armTick(id);
  } else {
    disarmTicks();
  }
  statusObservers_.postNotify(loop_);
}

void FakeSystemPlayer::anchorTime(double seconds) {
  anchorSeconds_ = seconds;
  anchorUptime_ = loop_.uptime();
}

void FakeSystemPlayer::armTick(std::uint64_t id) {
  auto found = periodic_->observers.find(id);
  if (found == periodic_->observers.end()) return;
  // Cancelling first leaves one timer per observer and starts a full interval afresh.
  found->second.timer.cancel();
  found->second.timer = loop_.schedule(found->second.interval, [this, weak = std::weak_ptr<PeriodicSet>(periodic_), id] {
    auto set = weak.lock();
    if (!set) return;
    auto observer = set->observers.find(id);
    if (observer == set->observers.end()) return;
    // The callback may end its own subscription, which erases the entry, so a copy is run instead.
    std::function<void()> tick = observer->second.tick;
    // Re-armed before the callback runs, so that a pause or an unsubscribe made inside it leaves
    // no timer behind that was armed afterwards.
    armTick(id);
    tick();
  });
}

void FakeSystemPlayer::disarmTicks() {
  // The entries stay registered, ready to be armed when playing resumes.
  for (auto& [id, observer] : periodic_->observers) observer.timer.cancel();
}

}  // namespace harmonova::testing
