// NativePlayer: rate with or without pitch preservation, volume and the
// sleep timer.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "player/native_player.h"
#include "policy/media_policy.h"
#include "policy/native_rate_preferences.h"
#include "runtime/sleep.h"

namespace harmonova {

void NativePlayer::volume(double value) {
  // The finite check must come before the clamp, since clamping NaN yields NaN. So 1.7 gives 1 and
  // -0.2 gives 0, but minus infinity gives 1, not 0.
  player_.setVolume(static_cast<float>(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0));
}

// Takes two kinds of change: a revisioned one with a pitch flag, and a plain value. False means
// the settings and the player are untouched.
bool NativePlayer::configureRate(const Json& body, std::optional<std::string_view> client,
                                 std::optional<std::int64_t> request) {
  if (client.has_value() != request.has_value()) return false;
  // With an identity the caller must own playback; without one, no client may be bound.
  if (client ? !ownsClientIntent(*client, *request) : clientIntent_.clientID().has_value()) return false;

  const Json* value = field(body, "value");
  const Json* preservesPitch = field(body, "preservesPitch");
  const Json* revisionField = field(body, "revision");
  // Either field alone makes the change revisioned, and then all three are required. A pitch flag
  // without a revision is refused, not taken as a plain change.
  if (preservesPitch != nullptr || revisionField != nullptr) {
    if (!client) return false;
    const std::optional<std::int64_t> revision = MediaPolicy::requestID(revisionField);
    if (!revision || value == nullptr || preservesPitch == nullptr) return false;
    const std::optional<NativeRatePreferences> preferences =
        NativeRatePreferences::fromObject(Json{{"value", *value}, {"preservesPitch", *preservesPitch}});
    // The values are checked before the binding sees them, so a malformed message does not use up
    // its revision.
    if (!preferences || !rateBinding_.accept(*preferences, *revision, *client, *request)) return false;
    (void)settings_.setRate(preferences->value(), preferences->preservesPitch());
    applyRatePreferences();
    return true;
  }
  // A change of the value alone, kept away from the client that holds a
  // revisioned change.
  if (!rateBinding_.acceptsLegacy(client)) return false;
  const std::optional<double> rate = MediaPolicy::number(value);
  if (!rate || !settings_.setRate(*rate, std::nullopt)) return false;
  applyRatePreferences();
  return true;
}

PitchAlgorithm NativePlayer::pitchAlgorithm() const noexcept {
  return settings_.preservesPitch() ? PitchAlgorithm::spectral : PitchAlgorithm::varispeed;
}

void NativePlayer::applyRatePreferences() {
  // Both conditions are needed: a player that is wanted but stands at rate 0 must not be set going
  // by the rate change below.
  const bool playing = intent_.wantsPlay() && player_.rate() > 0;
  const PitchAlgorithm algorithm = pitchAlgorithm();
  if (const std::shared_ptr<PlayerItem> item = player_.currentItem(); item && item->pitchAlgorithm() != algorithm) {
    item->setPitchAlgorithm(algorithm);
  }
  const auto rate = static_cast<float>(settings_.rate());
  if (player_.defaultRate() != rate) player_.setDefaultRate(rate);
  // A paused player is not started; it starts at the new rate next time.
  if (playing && player_.rate() != rate) player_.setRate(rate);
  // Written only when the bytes change.
  std::string encoded = settings_.ratePreferences().storedData();
  if (rateDefaults_.data(rateSettingsKey) != encoded) rateDefaults_.setData(rateSettingsKey, std::move(encoded));
  // Published even when nothing differed, so that a repeated revision is acknowledged again.
  publish();
}

void NativePlayer::sleep(std::int64_t minutes) {
  const auto now = static_cast<double>(platform_.wallClock.nowMilliseconds());
  // A refused choice returns before the task is touched, so the running timer keeps its deadline.
  if (!settings_.setSleep(minutes, now)) return;
  sleepTask_ = {};
  // The deadline goes along as the timer's identity. Zero minutes starts no task, which switches
  // the timer off.
  if (minutes > 0) sleepTask_ = spawn(platform_.loop, sleepTask(minutes, settings_.sleepDeadline()));
  publish();
}

Task<void> NativePlayer::sleepTask(std::int64_t minutes, double deadline) {
  co_await harmonova::sleep(std::chrono::minutes(minutes));
  // A timer replaced, switched off or already expired by publish() is gone.
  if (!settings_.expireSleep(deadline)) co_return;
  sleepTask_ = {};
  error_ = "";
  (void)mediaCommand("pause", std::nullopt);
}

}  // namespace harmonova
