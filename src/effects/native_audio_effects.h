#pragma once
// NativeAudioEffects: the effects controller of the player. It keeps the
// settings in force with the revision of the page client that sent them,
// stores them under the user-defaults key "native_audio_effects_v1", numbers
// each distinct settings value with a serial the engines report back, and
// owns the engines of the current player item.
//
// Main loop only. `defaults` and `taps` must outlive the controller. Nothing
// is posted: every call does its work before it returns.
//
//   NativeAudioEffects effects(defaults, taps);
//   if (effects.configure(config, revision, client, request)) emit("effects", effects.status());
//   effects.attach(*item, co_await item->loadAudioTracks());

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DSP/dsp_core.h"
#include "base/json.h"
#include "effects/audio_effects_binding.h"
#include "effects/audio_effects_settings.h"
#include "platform/audio_mix.h"
#include "platform/audio_processing_tap.h"
#include "platform/player_item.h"
#include "platform/user_defaults.h"

namespace harmonova {

class NativeAudioEffects {
 public:
  // The user-defaults key of the stored settings.
  static constexpr std::string_view settingsKey = "native_audio_effects_v1";

  // Starts with the stored settings when they are there, shorter than 4096
  // bytes, decode and are valid; otherwise with the defaults. Revision, client,
  // request and schema start afresh, the serial at 1. `taps` makes the taps of
  // every item's engines.
  NativeAudioEffects(UserDefaults& defaults, AudioProcessingTapFactory& taps);
  NativeAudioEffects(const NativeAudioEffects&) = delete;
  NativeAudioEffects& operator=(const NativeAudioEffects&) = delete;

  // configure()
  //
  // A page request, from a client the caller has found to own playback. True
  // when accepted: `revision` is 1...2^53-1, `config` is valid settings (see
  // AudioEffectsSettings::fromObject), and, when `client` sent the settings in
  // force, `revision` is newer, or the same with the same settings. An
  // accepted request records revision, client, request and schema; new
  // settings also move the serial, reach the engines and are stored. False
  // changes nothing.
  [[nodiscard]] bool configure(const Json& config, std::int64_t revision, std::string_view client,
                               std::int64_t request);

  // clearItem()
  //
  // The item went away: drops its engines and the unavailable text. The item's
  // own mix, while it lives, keeps its taps and their engines.
  void clearItem() noexcept;

  // markUnavailable()
  //
  // Effects cannot be attached to the item: drops its engines and reports why.
  void markUnavailable();

  // attach()
  //
  // Routes every track of a new item (`tracks` as the item loaded them)
  // through an engine of its own with the current settings: sets the item's
  // audio mix and keeps the engines. Throws UserError "Неподдерживаемое число аудиодорожек." for no or
  // more than 8 tracks, or the engines' errors (see AudioEffectsBinding); on
  // any throw nothing changed, the item's mix included.
  void attach(PlayerItem& item, const std::vector<std::shared_ptr<AudioTrack>>& tracks);

  // status()
  //
  // The "effects" status of the page (see audioEffectsStatus()), read afresh
  // from the engines.
  [[nodiscard]] Json status() const;

  // measurement()
  //
  // The current item's primary engine metrics (the first engine that has
  // processed audio, else the first), or nothing without an item.
  [[nodiscard]] std::optional<HNDSPMetrics> measurement() const;

  // energyWindow()
  //
  // Window `index` of the item's first engine; nothing without an item or for
  // an index outside 0...255.
  [[nodiscard]] std::optional<HNDSPEnergyWindow> energyWindow(std::int64_t index) const;

  [[nodiscard]] const AudioEffectsSettings& settings() const noexcept { return settings_; }
  [[nodiscard]] std::int64_t revision() const noexcept { return revision_; }
  // The engines' revision of the settings in force; never 0.
  [[nodiscard]] std::uint32_t serial() const noexcept { return serial_; }

  // nextSerial()
  //
  // The serial after `serial`: one more, skipping 0 when it wraps.
  //   nextSerial(1) == 2;   nextSerial(4294967295) == 1
  [[nodiscard]] static std::uint32_t nextSerial(std::uint32_t serial) noexcept;

 private:
  AudioEffectsSettings settings_;
  std::int64_t revision_ = 0;
  std::string document_;
  std::int64_t ownerRequest_ = 0;
  int requestSchema_ = 1;
  std::uint32_t serial_ = 1;
  std::unique_ptr<AudioEffectsBinding> binding_;
  std::string unavailable_;
  UserDefaults& defaults_;
  AudioProcessingTapFactory& taps_;
};

}  // namespace harmonova
