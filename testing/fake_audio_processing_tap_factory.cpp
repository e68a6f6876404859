/*
 * Hands out fake taps and keeps owning their records after the clients have let go, so a test can
 * still inspect a finalised tap. create() counts the call, checks the callbacks, looks for a
 * scripted failure and only then makes a tap, running its init before handing it out. The
 * destructor reports taps that are not finalised and gives up ownership of them.
 */
#include "testing/fake_audio_processing_tap_factory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace harmonova::testing {

FakeAudioProcessingTapFactory::~FakeAudioProcessingTapFactory() {
  for (std::size_t i = 0; i < taps_.size(); ++i) {
    if (taps_[i]->finalized()) continue;
    ADD_FAILURE() << "tap " << i << " was never finalised";
    // Its holders may still release it: it must not go with the factory.
    taps_[i].release()->orphan();
  }
}

std::int32_t FakeAudioProcessingTapFactory::create(const AudioProcessingTapCallbacks& callbacks,
                                                   std::uint32_t creationFlags, AudioProcessingTap** tapOut) noexcept {
  // Counted before the checks, so a rejected or failing call uses up a number too: after
  // failCreate(1, -7), calls 0, 1 and 2 give a tap, -7 and a tap.
  const std::size_t call = createCalls_++;
  if (tapOut == nullptr || callbacks.init == nullptr || callbacks.finalize == nullptr || callbacks.prepare == nullptr ||
      callbacks.unprepare == nullptr || callbacks.process == nullptr) {
    ADD_FAILURE() << "incomplete tap callbacks";
    return -1;
  }
  for (const auto& [failing, status] : failures_) {
    if (failing == call) return status;
  }
  taps_.emplace_back(new FakeAudioProcessingTap(callbacks, creationFlags));
  taps_.back()->init();
  *tapOut = taps_.back().get();
  return 0;
}

void FakeAudioProcessingTapFactory::failCreate(std::size_t call, std::int32_t status) {
  if (status == 0) ADD_FAILURE() << "a failing create needs a status other than 0";
  failures_.emplace_back(call, status);
}

std::size_t FakeAudioProcessingTapFactory::liveTaps() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(taps_.begin(), taps_.end(), [](const auto& tap) { return !tap->finalized(); }));
}

FakeAudioProcessingTap* FakeAudioProcessingTapFactory::find(const AudioProcessingTap* tap) const noexcept {
  for (const auto& made : taps_) {
    if (made.get() == tap) return made.get();
  }
  return nullptr;
}

}  // namespace harmonova::testing
