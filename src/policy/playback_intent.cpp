/*
 * Keeps the play wish, the generation and the remembered interruption in step. select() and stop()
 * call advance() before they touch anything else, so when it throws the record is unchanged.
 */
#include "policy/playback_intent.h"

#include <limits>
#include <stdexcept>

namespace harmonova {

std::int64_t PlaybackIntent::select() {
  advance();
  resume();
  return generation_;
}

void PlaybackIntent::resume() noexcept {
  wantsPlay_ = true;
  interruptedGeneration_.reset();
}

void PlaybackIntent::pause() noexcept {
  wantsPlay_ = false;
  interruptedGeneration_.reset();
}

void PlaybackIntent::stop() {
  advance();
  pause();
}

void PlaybackIntent::interrupt() noexcept {
  // Must come before wantsPlay_ is cleared; in the other order no generation would ever be
  // remembered.
  interruptedGeneration_ = wantsPlay_ ? std::optional<std::int64_t>(generation_) : std::nullopt;
  wantsPlay_ = false;
}

bool PlaybackIntent::finishInterruption(bool shouldResume) noexcept {
  // An empty optional never equals a number, so without a remembered interruption this is false.
  const bool resumes = shouldResume && interruptedGeneration_ == generation_;
  interruptedGeneration_.reset();
  if (resumes) wantsPlay_ = true;
  return resumes;
}

bool PlaybackIntent::ended(std::int64_t generation) noexcept {
  if (generation != generation_ || !wantsPlay_) return false;
  wantsPlay_ = false;
  return true;
}

void PlaybackIntent::advance() {
  // Wrapping would make an old ticket current again; refuse instead.
  if (generation_ == std::numeric_limits<std::int64_t>::max()) {
    throw std::overflow_error("playback generation exhausted");
  }
  ++generation_;
}

}  // namespace harmonova
