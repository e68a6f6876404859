#include "DSP/settings_exchange.h"

namespace harmonova::dsp {

// Every word by atomic exchange, between the two increments.
void SettingsExchange::write(const SettingsSnapshot& settings) noexcept {
  sequence_.fetch_add(1);  // odd: being written
  enabled_.exchange(settings.enabled);
  for (std::uint32_t i = 0; i < Equaliser::kBandCount; ++i) gains_[i].exchange(settings.gains[i]);
  preampDb_.exchange(settings.preampDb);
  reverb_.exchange(settings.reverb);
  echo_.exchange(settings.echo);
  normalization_.exchange(settings.normalization);
  revision_.exchange(settings.revision);
  pitch_.exchange(settings.pitch);
  sequence_.fetch_add(1);  // even: stable
}

// The word loads are acquire loads: reading any word written after the writer's
// first increment then makes that increment visible to the second sequence
// load, which therefore differs from the first. (The same effect as relaxed
// loads plus an acquire fence, in a form ThreadSanitizer understands.)
bool SettingsExchange::read(SettingsSnapshot& out) const noexcept {
  constexpr auto acquire = std::memory_order_acquire;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint32_t before = sequence_.load(acquire);
    if (before & 1u) continue;
    SettingsSnapshot s;
    s.enabled = enabled_.load(acquire);
    for (std::uint32_t i = 0; i < Equaliser::kBandCount; ++i) s.gains[i] = gains_[i].load(acquire);
    s.preampDb = preampDb_.load(acquire);
    s.reverb = reverb_.load(acquire);
    s.echo = echo_.load(acquire);
    s.normalization = normalization_.load(acquire);
    s.revision = revision_.load(acquire);
    s.pitch = pitch_.load(acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) {
      out = s;
      return true;
    }
  }
  return false;
}

std::uint32_t SettingsExchange::revision() const noexcept {
  return revision_.load(std::memory_order_relaxed);
}

float SettingsExchange::pitch() const noexcept { return pitch_.load(std::memory_order_relaxed); }

}  // namespace harmonova::dsp
