// CountingTapFactory: a tap factory that makes any number of taps and counts
// every reference to them, for tests of whoever creates and hands out taps.
//
// Each tap keeps a record: its references, whether it was finalised, how it
// was created. A tap can also be prepared and processed in one fixed format
// (32-bit float, non-interleaved, at most 4096 frames a cycle) from a
// generated tone, enough to make its engine measure. Releasing the last
// reference unprepares the tap if needed and finalises it; the record stays.
//
// Protocol checks (each a test failure): a release without a reference, a
// call on a finalised tap, a pull outside process, a tap never finalised by
// the time the factory goes. Test thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audio_processing_tap.h"

namespace harmonova::testing {

class CountingTapFactory final : public AudioProcessingTapFactory {
 public:
  static constexpr std::int64_t kMaxFrames = 4096;

  CountingTapFactory();
  ~CountingTapFactory() override;
  CountingTapFactory(const CountingTapFactory&) = delete;
  CountingTapFactory& operator=(const CountingTapFactory&) = delete;

  std::int32_t create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                      AudioProcessingTap** tapOut) noexcept override;

  // Create call number `call` (0 is the first this factory sees) fails with
  // `status` (not 0) without calling `init`.
  void failCreate(std::size_t call, std::int32_t status);

  [[nodiscard]] std::size_t createCalls() const noexcept { return createCalls_; }
  // Taps made, finalised or not, in creation order.
  [[nodiscard]] std::size_t tapCount() const noexcept { return taps_.size(); }
  [[nodiscard]] AudioProcessingTap* tap(std::size_t index) const;
  [[nodiscard]] int references(std::size_t index) const;
  [[nodiscard]] bool finalized(std::size_t index) const;
  [[nodiscard]] std::uint32_t creationFlags(std::size_t index) const;
  [[nodiscard]] std::uint32_t callbacksVersion(std::size_t index) const;

  // The platform's calls into tap `index`: prepare for `channels` channels of
  // 32-bit float at `sampleRate`, then cycles of `frames` frames (at most
  // kMaxFrames) of a 0.5 full-scale tone with a 100-frame period.
  void prepare(std::size_t index, double sampleRate, std::uint32_t channels);
  void unprepare(std::size_t index);
  // The frames the tap produced.
  std::int64_t process(std::size_t index, std::int64_t frames);

 private:
  class Tap;

  [[nodiscard]] Tap* live(std::size_t index, const char* call) const;

  std::vector<std::unique_ptr<Tap>> taps_;
  std::size_t createCalls_ = 0;
  std::vector<std::pair<std::size_t, std::int32_t>> failures_;
};

}  // namespace harmonova::testing
