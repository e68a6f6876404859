#pragma once
// AudioEffectsBinding: the effects engines of one player item, one per audio
// track, each wrapped in its own audio processing tap, and the audio mix that
// carries those taps to the item.
//
// Owned by the effects controller only. Main loop only; the engines themselves
// run on the render thread inside their taps, and settings and metrics cross
// over through the engine's lock-free exchange.
//
// References: each engine has one from its creation, held by the binding and
// given back when the binding goes, and one held by its tap until the platform
// finalises the tap. Each tap has the one reference the binding's mix holds,
// plus one per copy of the mix (the item's). So an engine outlives the binding
// for as long as the item keeps its mix, processing with its last settings.
//
//   AudioEffectsBinding binding(tracks, settings, serial, taps);
//   item.setAudioMix(binding.mix());

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DSP/dsp_core.h"
#include "effects/audio_effects_settings.h"
#include "platform/audio_mix.h"
#include "platform/audio_processing_tap.h"

namespace harmonova {

class AudioEffectsBinding {
 public:
  // For every track in order: a new engine given `settings` under `serial`
  // (never 0), then a post-effects tap over it made by `taps`, then the mix
  // input of the track with that tap. The caller guarantees 1 to 8 tracks.
  // Throws UserError "Не удалось подготовить эквалайзер." when an engine cannot
  // be made, "Не удалось подключить эквалайзер." when an engine refuses the
  // settings or a tap cannot be made; every engine and tap made so far is then
  // let go. `taps` is used only inside the constructor.
  AudioEffectsBinding(const std::vector<std::shared_ptr<AudioTrack>>& tracks, const AudioEffectsSettings& settings,
                      std::uint32_t serial, AudioProcessingTapFactory& taps);
  AudioEffectsBinding(const AudioEffectsBinding&) = delete;
  AudioEffectsBinding& operator=(const AudioEffectsBinding&) = delete;

  // The item's audio mix: one input per track, in track order.
  [[nodiscard]] const AudioMix& mix() const noexcept { return mix_; }

  // Hands `settings` under `serial` to every engine, in track order. An engine
  // that refuses them keeps what it had.
  void configure(const AudioEffectsSettings& settings, std::uint32_t serial) const noexcept;

  // The metrics of every engine, in track order, read now.
  [[nodiscard]] std::vector<HNDSPMetrics> measurements() const;

  // Energy window `index` (0...255) of the first engine.
  [[nodiscard]] std::optional<HNDSPEnergyWindow> energyWindow(std::uint32_t index) const;

 private:
  struct ReleaseEngine {
    void operator()(HNDSPEngine* engine) const noexcept { HNDSPRelease(engine); }
  };
  using Engine = std::unique_ptr<HNDSPEngine, ReleaseEngine>;

  // Declared before the engines, so that going away (also from a throwing
  // constructor) releases the engines first and then the taps.
  AudioMix mix_;
  std::vector<Engine> cores_;
};

}  // namespace harmonova
