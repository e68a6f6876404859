/*
 * Condenses per-engine metrics and the controller's bookkeeping into one JSON object. Frame totals
 * and the applied verdict come from the engines that have processed audio, format and level fields
 * from one primary record, and refusal reasons from every record, idle ones included. The verdicts
 * build on each other: the error text decides the state and the effects capability, and the
 * applied verdict feeds the state, the pitch capability and the applied revision. Nothing is kept
 * between calls.
 */
#include "effects/audio_effects_status.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace harmonova {

namespace {

bool active(const HNDSPMetrics& m) { return m.processedFrames != 0; }

// The reason of the first kind that any engine reports, as the user's text.
std::string_view reasonText(std::span<const HNDSPMetrics> measurements) {
  // The search goes by reason, not by record order: records with reasons 3 and 2, in that order,
  // give the text of reason 2.
  const auto reports = [&](std::uint32_t reason) {
    return std::any_of(measurements.begin(), measurements.end(),
                       [reason](const HNDSPMetrics& m) { return m.unavailableReason == reason; });
  };
  if (reports(HNDSPReasonRejected)) return "Для формата этого файла эквалайзер недоступен. Исходный звук сохранён.";
  if (reports(HNDSPReasonAllocation)) return "Не удалось подготовить эквалайзер. Исходный звук сохранён.";
  if (reports(HNDSPReasonUnsupported)) return "Выбранная полоса выше частоты этого файла. Уменьши её до нуля.";
  return {};
}

}  // namespace

std::optional<HNDSPMetrics> primaryMeasurement(std::span<const HNDSPMetrics> measurements) {
  const auto first = std::find_if(measurements.begin(), measurements.end(), active);
  // Returned as a copy, so the result outlives the span.
  if (first != measurements.end()) return *first;
  if (!measurements.empty()) return measurements.front();
  return std::nullopt;
}

Json audioEffectsStatus(const AudioEffectsBookkeeping& bookkeeping, std::span<const HNDSPMetrics> measurements) {
  const AudioEffectsSettings& settings = bookkeeping.settings;
  std::vector<HNDSPMetrics> processing;
  std::copy_if(measurements.begin(), measurements.end(), std::back_inserter(processing), active);
  const std::optional<HNDSPMetrics> primary = primaryMeasurement(measurements);
  std::uint64_t processedFrames = 0;
  for (const HNDSPMetrics& m : processing) processedFrames += m.processedFrames;

  // `all_of` is true for an empty list, so without the emptiness check the settings would count as
  // applied before any audio had run.
  const bool applied = !processing.empty() && std::all_of(processing.begin(), processing.end(), [&](const auto& m) {
    // The engines echo the controller's `serial`, a different number from the page's `revision`.
    return m.prepared != 0 && m.appliedRevision == bookkeeping.serial && m.unavailableReason == HNDSPReasonNone;
  });

  std::string_view error = reasonText(measurements);
  if (error.empty()) error = bookkeeping.unavailable;

  const bool engaged = settings.enabled || settings.pitch != 1.0;
  // The order matters: a bypassed chain stays "bypassed" even with an error, though the text still
  // goes out, and an error outranks "applied".
  const char* state = !engaged ? "bypassed" : !error.empty() ? "unsupported" : applied ? "applied" : "pending";

  // One prepared engine without a reason is enough, even if idle, but an error from another engine
  // turns the capability off.
  const bool effectsCapable = bookkeeping.requestSchema > 1 && error.empty() &&
                              std::any_of(measurements.begin(), measurements.end(), [](const HNDSPMetrics& m) {
                                return m.prepared != 0 && m.unavailableReason == HNDSPReasonNone;
                              });
  // Narrowed to match the engine's float: 0.8 as a double does not equal 0.8f, so comparing
  // without the cast would fail.
  const float pitch = static_cast<float>(settings.pitch);
  const bool pitchCapable = applied && bookkeeping.requestSchema == 3 &&
                            std::all_of(processing.begin(), processing.end(),
                                        [&](const auto& m) { return m.pitchReady != 0 && m.pitchRatio == pitch; });

  Json normalization = Json::object();
  normalization["enabled"] = settings.enabled && settings.normalization;
  normalization["measured"] = primary && primary->normalizationMeasured != 0;
  // Null tells "no frames measured yet" apart from a real level of 0.
  normalization["loudness"] =
      primary && primary->normalizationFrames > 0 ? Json(static_cast<double>(primary->loudnessDb)) : Json(nullptr);
  normalization["gainDb"] = primary ? static_cast<double>(primary->normalizationGainDb) : 0.0;
  normalization["targetDb"] = primary ? static_cast<double>(primary->normalizationTargetDb) : 0.0;
  normalization["processedFrames"] = primary ? primary->normalizationFrames : 0u;

  Json status = Json::object();
  status["revision"] = bookkeeping.revision;
  status["config"] = settings.object(bookkeeping.requestSchema);
  status["effectsSchema"] = bookkeeping.requestSchema;
  status["maxEffectsSchema"] = 3;
  status["independentPitch"] = 1;
  status["capabilities"] = {{"eq", true},
                            {"preamp", true},
                            {"reverb", effectsCapable},
                            {"echo", effectsCapable},
                            {"normalization", effectsCapable},
                            {"pitch", pitchCapable}};
  status["state"] = state;
  // The page gets its own revision back, not the serial; 0 means not applied.
  status["appliedRevision"] = applied ? bookkeeping.revision : 0;
  status["sampleRate"] = primary ? primary->sampleRate : 0u;
  status["channels"] = primary ? primary->channels : 0u;
  status["processedFrames"] = processedFrames;
  status["activeBandMask"] = primary ? primary->activeBandMask : 0u;
  status["headroomDb"] = primary ? static_cast<double>(primary->headroomDb) : 0.0;
  status["peakDb"] = primary ? static_cast<double>(primary->peakDb) : -120.0;
  status["reductionDb"] = primary ? static_cast<double>(primary->limiterReductionDb) : 0.0;
  status["pitchLatencyFrames"] = primary ? primary->pitchLatencyFrames : 0u;
  status["pitchProcessedFrames"] = primary ? primary->pitchProcessedFrames : 0u;
  status["normalization"] = std::move(normalization);
  status["error"] = std::string(error);
  // Both halves are needed: a document with request 0, or a request without a document, yields
  // neither key.
  if (!bookkeeping.document.empty() && bookkeeping.ownerRequest > 0) {
    status["clientId"] = std::string(bookkeeping.document);
    status["requestId"] = bookkeeping.ownerRequest;
  }
  return status;
}

}  // namespace harmonova
