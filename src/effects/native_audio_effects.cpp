/*
 * Keeps the effects settings in force and carries them to the current item's engines, the stored
 * defaults and the status. An accepted request updates the settings and, if they changed, the
 * serial, then the binding and the store. Attaching an item builds its binding from the current
 * settings and serial, so requests made without an item still take effect.
 */
#include "effects/native_audio_effects.h"

#include <utility>

#include "base/user_error.h"
#include "effects/audio_effects_status.h"

namespace harmonova {

namespace {

// Beyond this a double can no longer tell neighbouring integers apart.
constexpr std::int64_t kLargestRevision = 9007199254740991;  // 2^53 - 1
constexpr std::size_t kLargestTrackCount = 8;

// The stored settings, when they decode (decoding applies the page's own checks).
std::optional<AudioEffectsSettings> storedSettings(const UserDefaults& defaults) {
  const std::optional<std::string> data = defaults.data(NativeAudioEffects::settingsKey);
  if (!data) return std::nullopt;
  try {
    return AudioEffectsSettings::fromStoredData(*data);
  } catch (const JsonDecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

NativeAudioEffects::NativeAudioEffects(UserDefaults& defaults, AudioProcessingTapFactory& taps)
    : defaults_(defaults), taps_(taps) {
  if (std::optional<AudioEffectsSettings> stored = storedSettings(defaults_)) settings_ = *stored;
}

// 4294967295 is followed by 1, so a zeroed metrics record never matches a serial.
std::uint32_t NativeAudioEffects::nextSerial(std::uint32_t serial) noexcept {
  const std::uint32_t next = serial + 1;  // wraps to 0 past the largest
  return next == 0 ? 1 : next;
}

bool NativeAudioEffects::configure(const Json& config, std::int64_t revision, std::string_view client,
                                   std::int64_t request) {
  // All refusals come before the first write, so a refused request changes nothing.
  if (revision < 1 || revision > kLargestRevision) return false;
  const std::optional<AudioEffectsSettings> settings = AudioEffectsSettings::fromObject(config);
  if (!settings) return false;
  // For the same client at revision 4, 3 is refused, 4 passes only with equal settings, and 5
  // passes. Another client may start lower.
  if (client == document_) {
    if (revision < revision_) return false;
    if (revision == revision_ && *settings != settings_) return false;
  }

  // Has to be compared before `settings_` is overwritten. Equal settings keep the serial, so
  // engines stay applied under the new revision.
  const bool changed = *settings != settings_;
  requestSchema_ = AudioEffectsSettings::schemaOf(config);
  document_ = std::string(client);
  ownerRequest_ = request;
  revision_ = revision;
  settings_ = *settings;

  if (changed) {
    serial_ = nextSerial(serial_);
    if (binding_) binding_->configure(settings_, serial_);
    defaults_.setData(settingsKey, settings_.storedData());
  }
  return true;
}

void NativeAudioEffects::clearItem() noexcept {
  binding_.reset();
  unavailable_.clear();
}

void NativeAudioEffects::markUnavailable() {
  binding_.reset();
  unavailable_ = "Для этого источника эффекты недоступны. Исходный звук сохранён.";
}

void NativeAudioEffects::attach(PlayerItem& item, const std::vector<std::shared_ptr<AudioTrack>>& tracks) {
  // Throws before touching any member, so the previous binding survives.
  if (tracks.empty() || tracks.size() > kLargestTrackCount) throw UserError("Неподдерживаемое число аудиодорожек.");
  auto binding = std::make_unique<AudioEffectsBinding>(tracks, settings_, serial_, taps_);
  // The item gets the new mix before the old binding is destroyed below.
  item.setAudioMix(binding->mix());
  binding_ = std::move(binding);
  unavailable_.clear();
}

Json NativeAudioEffects::status() const {
  const std::vector<HNDSPMetrics> measurements = binding_ ? binding_->measurements() : std::vector<HNDSPMetrics>{};
  return audioEffectsStatus({.settings = settings_,
                             .revision = revision_,
                             .document = document_,
                             .ownerRequest = ownerRequest_,
                             .requestSchema = requestSchema_,
                             .serial = serial_,
                             .unavailable = unavailable_},
                            measurements);
}

std::optional<HNDSPMetrics> NativeAudioEffects::measurement() const {
  if (!binding_) return std::nullopt;
  return primaryMeasurement(binding_->measurements());
}

std::optional<HNDSPEnergyWindow> NativeAudioEffects::energyWindow(std::int64_t index) const {
  // Checked before the cast, which would turn -1 into 4294967295.
  if (!binding_ || index < 0 || index >= HNDSPEnergyWindowCount) return std::nullopt;
  return binding_->energyWindow(static_cast<std::uint32_t>(index));
}

}  // namespace harmonova
