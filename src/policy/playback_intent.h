#pragma once
// PlaybackIntent: whether the user wants sound now, the generation that
// tickets every playback start, and the generation an audio interruption
// stopped. Every asynchronous step of the player captures `generation()` and
// acts only while it is unchanged, so a stale step of an earlier start can
// never touch the current one.
//
// The generation only ever grows by exactly 1 and never wraps: at the
// largest 64-bit value, `select()` and `stop()` throw std::overflow_error and
// leave the record unchanged. (At one start per microsecond that is over
// 290000 years away; reaching it is a programming error.)
//
// A plain copyable value owned by the player; main loop only, no locks.

#include <cstdint>
#include <optional>

namespace harmonova {

class PlaybackIntent {
 public:
  // Generation 0, no play wanted, no interruption remembered.
  PlaybackIntent() = default;

  // A record that starts from `generation` (clamped to at least 0) instead
  // of 0, otherwise like the default one; lets tests reach the limit.
  explicit PlaybackIntent(std::int64_t generation) noexcept : generation_(generation < 0 ? 0 : generation) {}

  // select()
  //
  // A new playback start: the generation grows by 1, then `resume()`.
  // Returns the new generation. Throws std::overflow_error, changing
  // nothing, when the generation is already at its maximum.
  std::int64_t select();

  // resume()
  //
  // Play is wanted; a remembered interruption is forgotten.
  void resume() noexcept;

  // pause()
  //
  // Play is not wanted; a remembered interruption is forgotten. The
  // generation stays.
  void pause() noexcept;

  // stop()
  //
  // The generation grows by 1 (so every pending step of the old start goes
  // stale), then `pause()`. Throws std::overflow_error, changing nothing,
  // when the generation is already at its maximum.
  void stop();

  // interrupt()
  //
  // An audio interruption began: remembers the generation when play was
  // wanted (else nothing), then play is not wanted.
  void interrupt() noexcept;

  // finishInterruption()
  //
  // The interruption ended. True exactly when `shouldResume` and nothing was
  // selected, resumed, paused or stopped since `interrupt()`; then play is
  // wanted again. The remembered generation is forgotten in every case.
  [[nodiscard]] bool finishInterruption(bool shouldResume) noexcept;

  // ended()
  //
  // The item of generation `generation` reached its end. When that is the
  // current generation and play was wanted, play is no longer wanted and the
  // result is true; otherwise (a stale notification, or paused) false and
  // nothing changes.
  [[nodiscard]] bool ended(std::int64_t generation) noexcept;

  [[nodiscard]] std::int64_t generation() const noexcept { return generation_; }
  [[nodiscard]] bool wantsPlay() const noexcept { return wantsPlay_; }

 private:
  void advance();

  std::int64_t generation_ = 0;
  bool wantsPlay_ = false;
  std::optional<std::int64_t> interruptedGeneration_;
};

}  // namespace harmonova
