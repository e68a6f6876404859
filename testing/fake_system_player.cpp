#include "testing/fake_system_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <utility>

#include "runtime/await_callback.h"
#include "runtime/cancellation.h"

namespace harmonova::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

template <class... Args>
void postNotify(MainLoop& loop, const CallbackList<Args...>& list, Args... args) {
  loop.post([weak = list.weak(), args...] { CallbackList<Args...>::notify(weak, args...); });
}

const AudioStreamFormat kFormat{
    .sampleRate = FakeSystemPlayer::kSampleRate,
    .formatId = AudioStreamFormat::kLinearPcm,
    .formatFlags = AudioStreamFormat::kFlagFloat | AudioStreamFormat::kFlagPacked |
                   AudioStreamFormat::kFlagNonInterleaved,
    .bytesPerPacket = 4,
    .framesPerPacket = 1,
    .bytesPerFrame = 4,
    .channelsPerFrame = 2,
    .bitsPerChannel = 32,
};

}  // namespace

// The platform's tap object: the callbacks it was made with, their storage, a
// reference count, and the track it pulls from during a cycle.
class FakeSystemPlayer::Tap final : public AudioProcessingTap {
 public:
  Tap(const AudioProcessingTapCallbacks& callbacks, std::shared_ptr<std::size_t> live)
      : callbacks_(callbacks), live_(std::move(live)) {
    ++*live_;
    callbacks_.init(this, callbacks_.clientInfo, &storage_);
  }

  [[nodiscard]] void* storage() const noexcept override { return storage_; }
  void retain() noexcept override { references_.fetch_add(1); }
  void release() noexcept override {
    const int before = references_.fetch_sub(1);
    if (before <= 0) ADD_FAILURE() << "a tap released more often than retained";
    if (before != 1) return;
    if (prepared_) callbacks_.unprepare(this);
    callbacks_.finalize(this);
    --*live_;
    delete this;
  }

  std::int32_t sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                           std::int64_t* framesOut) noexcept override {
    if (position_ == nullptr) {
      ADD_FAILURE() << "source audio pulled outside process";
      return -1;
    }
    if (buffers == nullptr || buffers->bufferCount != 2 || flagsOut == nullptr || framesOut == nullptr ||
        frames < 0 || frames > kMaxFrames) {
      return -50;
    }
    const std::vector<float> samples = tone(*position_, static_cast<std::size_t>(frames));
    for (std::uint32_t c = 0; c < 2; ++c) {
      AudioBuffer& buffer = buffers->buffers[c];
      if (buffer.data == nullptr) buffer.data = pulled_[c].data();
      std::copy(samples.begin(), samples.end(), static_cast<float*>(buffer.data));
      buffer.byteSize = static_cast<std::uint32_t>(frames * 4);
      buffer.channelCount = 1;
    }
    *position_ += static_cast<std::uint64_t>(frames);
    *flagsOut = std::exchange(startPending_, false) ? kAudioProcessingTapStartOfStream : 0;
    *framesOut = frames;
    return 0;
  }

  // One cycle of `frames` frames from the track at `position`; the output goes
  // to `planes`.
  void process(std::int64_t frames, std::uint64_t& position, std::vector<std::vector<float>>& planes) {
    if (!prepared_) {
      prepared_ = true;
      callbacks_.prepare(this, kMaxFrames, &kFormat);
    }
    std::array<AudioBuffer, 2> buffers{};
    for (std::uint32_t c = 0; c < 2; ++c) {
      buffers[c] = AudioBuffer{1, static_cast<std::uint32_t>(frames * 4), caller_[c].data()};
    }
    AudioBufferList list{2, buffers.data()};
    std::int64_t produced = 0;
    std::uint32_t flags = 0;
    position_ = &position;
    callbacks_.process(this, frames, 0, &list, &produced, &flags);
    position_ = nullptr;
    if (produced < 0 || produced > frames) {
      ADD_FAILURE() << "a tap produced " << produced << " frames of " << frames;
      return;
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
      const auto* data = static_cast<const float*>(list.buffers[c].data);
      planes[c].insert(planes[c].end(), data, data + produced);
    }
  }

 private:
  ~Tap() override = default;

  AudioProcessingTapCallbacks callbacks_;
  std::shared_ptr<std::size_t> live_;
  void* storage_ = nullptr;
  std::atomic<int> references_{1};
  bool prepared_ = false;
  bool startPending_ = true;
  std::uint64_t* position_ = nullptr;
  std::array<std::array<float, kMaxFrames>, 2> caller_{};
  std::array<std::array<float, kMaxFrames>, 2> pulled_{};
};

FakePlayerItem::FakePlayerItem(MainLoop& loop, FakeSystemPlayer& player, std::size_t number, MediaSource source,
                               Script script)
    : loop_(loop), player_(&player), number_(number), source_(std::move(source)), script_(script), duration_(kNaN) {
  for (std::size_t i = 0; i < script_.audioTracks; ++i) tracks_.push_back(std::make_shared<FakeAudioTrack>(i));
  positions_.assign(script_.audioTracks, 0);
}

Subscription FakePlayerItem::observeStatus(std::function<void(PlayerItemStatus)> changed) {
  // The initial call goes to this observer alone, unless it is gone by then.
  auto shared = std::make_shared<std::function<void(PlayerItemStatus)>>(std::move(changed));
  std::weak_ptr<std::function<void(PlayerItemStatus)>> weak = shared;
  Subscription subscription = statusObservers_.add([shared](PlayerItemStatus status) { (*shared)(status); });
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
  const std::shared_ptr<FakePlayerItem> self = shared_from_this();
  ++trackLoadsStarted_;
  const std::uint64_t id = nextLoad_++;
  auto start = [this, id](std::function<void(TrackLoad)> done) {
    pendingLoads_.emplace(id, std::move(done));
    if (!script_.holdTrackLoads) {
      loop_.post([weak = weak_from_this()] {
        if (auto item = weak.lock()) item->completeLoads(nullptr);
      });
    }
  };
  TrackLoad load;
  try {
    load = co_await awaitCallback<TrackLoad>(start);
  } catch (const CancellationError&) {
    ++trackLoadsCancelled_;
    pendingLoads_.erase(id);
    throw;
  }
  if (load.error) std::rethrow_exception(load.error);
  co_return std::move(load.tracks);
}

void FakePlayerItem::setAudioMix(AudioMix mix) {
  mix_ = std::move(mix);
  ++mixesSet_;
}

void FakePlayerItem::setStatus(PlayerItemStatus status) {
  if (status_ == PlayerItemStatus::failed && status != PlayerItemStatus::failed) {
    ADD_FAILURE() << "a failed item changed its status";
    return;
  }
  status_ = status;
  if (status == PlayerItemStatus::readyToPlay && std::isnan(duration_)) duration_ = script_.duration;
  postNotify(loop_, statusObservers_, status);
  if (player_ != nullptr && player_->current_.get() == this) player_->refreshStatus();
}

void FakePlayerItem::finishTrackLoads() { completeLoads(nullptr); }

void FakePlayerItem::failTrackLoads(std::exception_ptr error) { completeLoads(std::move(error)); }

void FakePlayerItem::completeLoads(std::exception_ptr error) {
  std::map<std::uint64_t, std::function<void(TrackLoad)>> pending = std::exchange(pendingLoads_, {});
  for (auto& [id, done] : pending) {
    TrackLoad load;
    load.error = error;
    if (!error) load.tracks.assign(tracks_.begin(), tracks_.end());
    done(std::move(load));
  }
}

void FakePlayerItem::becameCurrent() {
  if (settleScheduled_ || !script_.settle) return;
  settleScheduled_ = true;
  loop_.post([weak = weak_from_this(), settle = *script_.settle] {
    auto item = weak.lock();
    if (item && item->status_ == PlayerItemStatus::unknown) item->setStatus(settle);
  });
}

void FakePlayerItem::postEnd() { postNotify(loop_, endObservers_); }

FakeSystemPlayer::FakeSystemPlayer(MainLoop& loop) : loop_(loop) {}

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
  std::shared_ptr<FakePlayerItem> fake = std::dynamic_pointer_cast<FakePlayerItem>(item);
  if (item && (!fake || std::find(items_.begin(), items_.end(), fake) == items_.end())) {
    ADD_FAILURE() << "replaceCurrentItem with an item this player did not make";
    return;
  }
  calls_.push_back(fake ? "replace " + std::to_string(fake->number()) : "replace none");
  current_ = std::move(fake);
  anchorTime(current_ ? 0 : kNaN);
  if (current_) current_->becameCurrent();
  refreshStatus();
}

void FakeSystemPlayer::play() {
  calls_.push_back("play");
  if (rate_ == 0) {
    anchorTime(currentTime());
    rate_ = defaultRate_;
  }
  refreshStatus();
}

void FakeSystemPlayer::pause() {
  calls_.push_back("pause");
  anchorTime(currentTime());
  rate_ = 0;
  refreshStatus();
}

void FakeSystemPlayer::setRate(float rate) {
  calls_.push_back("rate " + number(rate));
  if (rate == rate_) ADD_FAILURE() << "setRate(" << rate << ") with the rate already set";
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
  if (!(volume >= 0 && volume <= 1)) ADD_FAILURE() << "volume " << volume << " outside 0 ... 1";
  volume_ = volume;
}

double FakeSystemPlayer::currentTime() const {
  if (!current_) return kNaN;
  double t = anchorSeconds_;
  if (status_ == TimeControlStatus::playing) {
    t += std::chrono::duration<double>(loop_.uptime() - anchorUptime_).count() * rate_;
  }
  const double duration = current_->duration();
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
  if (!current_) return;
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
  if (status_ == TimeControlStatus::playing) armTick(id);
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
  anchorTime(std::isfinite(duration) ? duration : currentTime());
  rate_ = 0;
  refreshStatus();
  current_->postEnd();
}

std::size_t FakeSystemPlayer::periodicObservers() const { return periodic_->observers.size(); }

std::int32_t FakeSystemPlayer::create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                                      AudioProcessingTap** tapOut) noexcept {
  if (tapOut == nullptr || callbacks.init == nullptr || callbacks.finalize == nullptr ||
      callbacks.prepare == nullptr || callbacks.unprepare == nullptr || callbacks.process == nullptr) {
    ADD_FAILURE() << "incomplete tap callbacks";
    return -1;
  }
  if (creationFlags != kAudioProcessingTapPostEffects) ADD_FAILURE() << "a tap that is not post-effects";
  ++tapsMade_;
  *tapOut = new Tap(callbacks, liveTaps_);
  return 0;
}

FakeSystemPlayer::Audio FakeSystemPlayer::render(std::int64_t frames) {
  if (!current_ || status_ != TimeControlStatus::playing) return {};
  FakePlayerItem& item = *current_;
  Audio out(item.tracks_.size(), std::vector<std::vector<float>>(2));
  for (std::size_t t = 0; t < item.tracks_.size(); ++t) {
    Tap* tap = nullptr;
    for (const AudioMixInput& input : item.mix_.inputs) {
      if (input.track != item.tracks_[t]) continue;
      tap = dynamic_cast<Tap*>(input.tap.get());
      if (tap == nullptr) ADD_FAILURE() << "an audio mix with a tap this player did not make";
    }
    std::uint64_t& position = item.positions_[t];
    for (std::int64_t done = 0; done < frames;) {
      const std::int64_t cycle = std::min(kMaxFrames, frames - done);
      if (tap != nullptr) {
        tap->process(cycle, position, out[t]);
      } else {
        const std::vector<float> samples = tone(position, static_cast<std::size_t>(cycle));
        position += static_cast<std::uint64_t>(cycle);
        for (auto& plane : out[t]) plane.insert(plane.end(), samples.begin(), samples.end());
      }
      done += cycle;
    }
  }
  return out;
}

std::vector<float> FakeSystemPlayer::tone(std::uint64_t first, std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = static_cast<double>((first + i) % 100) / 100.0;
    samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * phase));
  }
  return samples;
}

void FakeSystemPlayer::refreshStatus() {
  TimeControlStatus next = TimeControlStatus::paused;
  if (rate_ != 0) {
    const bool ready = current_ && current_->status() == PlayerItemStatus::readyToPlay;
    next = ready && !stalled_ ? TimeControlStatus::playing : TimeControlStatus::waitingToPlayAtSpecifiedRate;
  }
  if (next == status_) return;
  anchorTime(currentTime());
  status_ = next;
  if (status_ == TimeControlStatus::playing) {
    for (const auto& [id, observer] : periodic_->observers) armTick(id);
  } else {
    disarmTicks();
  }
  postNotify(loop_, statusObservers_);
}

void FakeSystemPlayer::anchorTime(double seconds) {
  anchorSeconds_ = seconds;
  anchorUptime_ = loop_.uptime();
}

void FakeSystemPlayer::armTick(std::uint64_t id) {
  auto found = periodic_->observers.find(id);
  if (found == periodic_->observers.end()) return;
  found->second.timer.cancel();
  found->second.timer = loop_.schedule(found->second.interval, [this, weak = std::weak_ptr<PeriodicSet>(periodic_), id] {
    auto set = weak.lock();
    if (!set) return;
    auto observer = set->observers.find(id);
    if (observer == set->observers.end()) return;
    std::function<void()> tick = observer->second.tick;
    armTick(id);
    tick();
  });
}

void FakeSystemPlayer::disarmTicks() {
  for (auto& [id, observer] : periodic_->observers) observer.timer.cancel();
}

}  // namespace harmonova::testing
