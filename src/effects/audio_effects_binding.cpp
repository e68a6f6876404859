#include "effects/audio_effects_binding.h"

#include <array>
#include <utility>

#include "DSP/native_audio_tap.h"
#include "base/user_error.h"

namespace harmonova {

namespace {

// The engine's form of one settings hand-over: 32-bit floats and 0/1 flags,
// converted once and given to every engine.
struct EngineSettings {
  explicit EngineSettings(const AudioEffectsSettings& settings, std::uint32_t serial)
      : enabled(settings.enabled ? 1 : 0),
        preampDb(static_cast<float>(settings.preampDb)),
        reverb(static_cast<float>(settings.reverb)),
        echo(static_cast<float>(settings.echo)),
        normalization(settings.normalization ? 1 : 0),
        pitch(static_cast<float>(settings.pitch)),
        revision(serial) {
    for (std::size_t band = 0; band < gains.size(); ++band) gains[band] = static_cast<float>(settings.gains[band]);
  }

  // True when the engine took the settings; the engine answers with an integer, where 0 means
  // refusal.
  bool handTo(HNDSPEngine* engine) const noexcept {
    return HNDSPConfigurePitch(engine, enabled, gains.data(), gains.size(), preampDb, reverb, echo, normalization,
                               pitch, revision) != 0;
  }

  std::uint32_t enabled;
  std::array<float, 5> gains{};
  float preampDb;
  float reverb;
  float echo;
  std::uint32_t normalization;
  float pitch;
  std::uint32_t revision;
};

}  // namespace

AudioEffectsBinding::AudioEffectsBinding(const std::vector<std::shared_ptr<AudioTrack>>& tracks,
                                         const AudioEffectsSettings& settings, std::uint32_t serial,
                                         AudioProcessingTapFactory& taps) {
  const EngineSettings converted(settings, serial);
  // Room is reserved up front so that storing a new engine cannot reallocate and throw while only
  // a raw pointer holds it.
  cores_.reserve(tracks.size());
  mix_.inputs.reserve(tracks.size());
  for (const std::shared_ptr<AudioTrack>& track : tracks) {
    HNDSPEngine* engine = HNDSPCreate();
    if (engine == nullptr) throw UserError("Не удалось подготовить эквалайзер.");
    // Ownership is taken before the next step that can throw, so a refusal below still releases
    // this engine.
    cores_.emplace_back(engine);
    if (!converted.handTo(engine)) throw UserError("Не удалось подключить эквалайзер.");
    AudioProcessingTap* tap = HNNativeAudioTapCreate(engine, &taps);
    if (tap == nullptr) throw UserError("Не удалось подключить эквалайзер.");
    // adopt() takes over the reference that came with the creation, so none is added and the mix
    // ends up as the sole holder.
    mix_.inputs.push_back({track, AudioProcessingTapRef::adopt(tap)});
  }
}

void AudioEffectsBinding::configure(const AudioEffectsSettings& settings, std::uint32_t serial) const noexcept {
  const EngineSettings converted(settings, serial);
  // A refusal is dropped on purpose: the loop goes on to the remaining engines.
  for (const Engine& engine : cores_) (void)converted.handTo(engine.get());
}

std::vector<HNDSPMetrics> AudioEffectsBinding::measurements() const {
  std::vector<HNDSPMetrics> result;
  result.reserve(cores_.size());
  for (const Engine& engine : cores_) result.push_back(HNDSPReadMetrics(engine.get()));
  return result;
}

std::optional<HNDSPEnergyWindow> AudioEffectsBinding::energyWindow(std::uint32_t index) const {
  if (cores_.empty()) return std::nullopt;
  return HNDSPReadEnergyWindow(cores_.front().get(), index);
}

}  // namespace harmonova
