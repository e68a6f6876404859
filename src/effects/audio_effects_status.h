#pragma once
// The effects status the page receives as the "effects" event: which settings
// are in force (in the page's own schema), whether the engines have applied
// them, what the engines measure, and why effects are unavailable.
//
// Pure functions of the controller's bookkeeping and the engines' metrics, so
// that every combination of engine states can be checked with plain records.
// Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "DSP/dsp_core.h"
#include "base/json.h"
#include "effects/audio_effects_settings.h"

namespace harmonova {

// What the controller knows of the settings in force and who sent them.
struct AudioEffectsBookkeeping {
  const AudioEffectsSettings& settings;
  std::int64_t revision = 0;
  std::string_view document = {};
  std::int64_t ownerRequest = 0;
  int requestSchema = 1;
  std::uint32_t serial = 1;
  // Why effects are unavailable for the item ("" when no reason is known).
  std::string_view unavailable = {};
};

// primaryMeasurement()
//
// The first record that has processed frames, else the first record, else
// nothing.
[[nodiscard]] std::optional<HNDSPMetrics> primaryMeasurement(std::span<const HNDSPMetrics> measurements);

// audioEffectsStatus()
//
// The status object for `measurements` (one record per engine, track order;
// empty without an item). "state" is "bypassed" while neither the chain is on
// nor the pitch moved, else "unsupported" with an error text, else "applied"
// once every engine that processes audio is prepared, unhindered and at
// `serial`, else "pending". An engine's unavailable reason (1, 2, 3, checked in
// that order over every engine) replaces the controller's text. "clientId" and
// "requestId" are there only once a request has been accepted.
[[nodiscard]] Json audioEffectsStatus(const AudioEffectsBookkeeping& bookkeeping,
                                      std::span<const HNDSPMetrics> measurements);

}  // namespace harmonova
