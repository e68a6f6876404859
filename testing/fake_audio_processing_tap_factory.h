// FakeAudioProcessingTapFactory: the platform's tap factory for tests. It
// makes any number of FakeAudioProcessingTaps (fake_audio_processing_tap.h),
// keeps each one's record for the factory's lifetime, and can fail a chosen
// create. The system player fake owns one for its items' audio mixes; tests of
// a tap's own code drive the taps through tap().
//
// Protocol checks (each a test failure): incomplete callbacks, a tap never
// finalised by the time the factory goes (it then finalises itself once its
// holders let go). Create on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audio_processing_tap.h"
#include "testing/fake_audio_processing_tap.h"

namespace harmonova::testing {

class FakeAudioProcessingTapFactory final : public AudioProcessingTapFactory {
 public:
  FakeAudioProcessingTapFactory() = default;
  ~FakeAudioProcessingTapFactory() override;
  FakeAudioProcessingTapFactory(const FakeAudioProcessingTapFactory&) = delete;
  FakeAudioProcessingTapFactory& operator=(const FakeAudioProcessingTapFactory&) = delete;

  std::int32_t create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                      AudioProcessingTap** tapOut) noexcept override;

  // Create call number `call` (0 is the first this factory sees) fails with
  // `status` (not 0) without calling `init`.
  //   taps.failCreate(taps.createCalls(), -1);  // the next one
  void failCreate(std::size_t call, std::int32_t status);

  [[nodiscard]] std::size_t createCalls() const noexcept { return createCalls_; }
  // Taps made, finalised or not, in creation order.
  [[nodiscard]] std::size_t tapCount() const noexcept { return taps_.size(); }
  [[nodiscard]] FakeAudioProcessingTap& tap(std::size_t index) const { return *taps_.at(index); }
  // Taps not finalised yet.
  [[nodiscard]] std::size_t liveTaps() const noexcept;
  // `tap` as this factory's fake, or null when it made no such tap.
  [[nodiscard]] FakeAudioProcessingTap* find(const AudioProcessingTap* tap) const noexcept;

 private:
  struct Delete {
    void operator()(FakeAudioProcessingTap* tap) const noexcept { delete tap; }
  };

  std::vector<std::unique_ptr<FakeAudioProcessingTap, Delete>> taps_;
  std::size_t createCalls_ = 0;
  std::vector<std::pair<std::size_t, std::int32_t>> failures_;
};

}  // namespace harmonova::testing
