/*
 * Applies rate, pitch, volume and sleep timer changes to the system player. A rate change passes
 * an ownership check, then updates the settings, and from there one shared step brings the player,
 * the stored entry and the published snapshot in line. The sleep timer has two ways to end, its
 * own task and a check against the wall clock, and both clear the same deadline in the settings,
 * so only the first one pauses playback.
 */
#include "player/native_rate_control.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "player/native_room_commands.h"
#include "player/native_snapshots.h"
#include "policy/media_policy.h"
#include "policy/native_rate_preferences.h"
#include "runtime/sleep.h"

namespace harmonova {

// The stored preferences are loaded before the default rate is set, so the system player starts
// out with the stored rate. Nothing is published or written back here.
NativeRateControl::NativeRateControl(MainLoop& loop, WallClock& wallClock, SystemPlayer& systemPlayer,
                                     UserDefaults& defaults, const PlaybackIntent& intent,
                                     Published<std::string>& error, NativeSnapshots& snapshots,
                                     NativeRoomCommands& mediaCommands)
    : loop_(loop),
      wallClock_(wallClock),
      systemPlayer_(systemPlayer),
      intent_(intent),
      error_(error),
      snapshots_(snapshots),
      mediaCommands_(mediaCommands),
      rateDefaults_(defaults) {
  loadRatePreferences(defaults);
  systemPlayer_.setDefaultRate(static_cast<float>(settings_.rate()));
}

void NativeRateControl::loadRatePreferences(UserDefaults& defaults) {
  const std::optional<std::string> stored = defaults.data(rateSettingsKey);
  // The size is checked before decoding, so an oversize entry is never parsed. As with a missing
  // entry, the settings keep their defaults.
  if (!stored || stored->size() > NativeRatePreferences::maximumStoredBytes) return;
  try {
    const NativeRatePreferences preferences = NativeRatePreferences::fromStoredData(*stored);
    (void)settings_.setRate(preferences.value(), preferences.preservesPitch());
  } catch (const std::exception&) {
    // A damaged entry leaves the default rate; the next change overwrites it.
  }
}

void NativeRateControl::volume(double value) {
  // Finiteness is tested first because clamping cannot bring NaN into the range. Either infinity
  // therefore gives 1, while -0.5 gives 0 and 1.5 gives 1.
  systemPlayer_.setVolume(static_cast<float>(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0));
}

bool NativeRateControl::configureRate(const Json& body, std::optional<std::string_view> client,
                                      std::optional<std::int64_t> request) {
  // Client and request identify the sender only as a pair. A message without them is accepted only
  // as long as no client is bound.
  if (client.has_value() != request.has_value()) return false;
  if (client ? !snapshots_.ownsClientIntent(*client, *request) : snapshots_.clientIntent().clientID().has_value()) {
    return false;
  }

  const Json* value = field(body, "value");
  const Json* preservesPitch = field(body, "preservesPitch");
  const Json* revisionField = field(body, "revision");
  // Either key alone selects the revisioned form, so a message with a missing partner is refused
  // and not treated as a plain change of value.
  if (preservesPitch != nullptr || revisionField != nullptr) {
    if (!client) return false;
    const std::optional<std::int64_t> revision = MediaPolicy::requestID(revisionField);
    if (!revision || value == nullptr || preservesPitch == nullptr) return false;
    const std::optional<NativeRatePreferences> preferences =
        NativeRatePreferences::fromObject(Json{{"value", *value}, {"preservesPitch", *preservesPitch}});
    // The binding is asked last, once all fields have been parsed, so a malformed message never
    // reaches it. The settings change only after it has accepted.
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

PitchAlgorithm NativeRateControl::pitchAlgorithm() const noexcept {
  return settings_.preservesPitch() ? PitchAlgorithm::spectral : PitchAlgorithm::varispeed;
}

Json NativeRateControl::acknowledgement(std::optional<std::string_view> client, std::int64_t request,
                                        bool applied) const {
  return rateBinding_.acknowledgement(client, request, applied);
}

// Brings the player, the store and the page in line with the settings. The player's values are
// compared first and set only when they differ; the snapshot is published in any case, after the
// rest is in place.
void NativeRateControl::applyRatePreferences() {
  // Read before anything is changed, so the decision rests on the state the player was in when the
  // change arrived.
  const bool playing = intent_.wantsPlay() && systemPlayer_.rate() > 0;
  const PitchAlgorithm algorithm = pitchAlgorithm();
  if (const std::shared_ptr<PlayerItem> item = systemPlayer_.currentItem();
      item && item->pitchAlgorithm() != algorithm) {
    item->setPitchAlgorithm(algorithm);
  }
  // Narrowed once, so that the comparisons use the very value handed to the player. A rate such as
  // 1.1 is not the same number as a double and as a float.
  const auto rate = static_cast<float>(settings_.rate());
  if (systemPlayer_.defaultRate() != rate) systemPlayer_.setDefaultRate(rate);
  // A paused player is not started; it starts at the new rate next time.
  if (playing && systemPlayer_.rate() != rate) systemPlayer_.setRate(rate);
  // Written only when the bytes change.
  std::string encoded = settings_.ratePreferences().storedData();
  if (rateDefaults_.data(rateSettingsKey) != encoded) rateDefaults_.setData(rateSettingsKey, std::move(encoded));
  snapshots_.publish();
}

void NativeRateControl::sleep(std::int64_t minutes) {
  const auto now = static_cast<double>(wallClock_.nowMilliseconds());
  // A refused value returns before the running timer is touched, so the earlier deadline stays in
  // force.
  if (!settings_.setSleep(minutes, now)) return;
  sleepTask_ = {};
  // The task carries the deadline it was started for, which later tells it whether it is still the
  // current timer. With 0 minutes no task is started.
  if (minutes > 0) sleepTask_ = spawn(loop_, sleepTask(minutes, settings_.sleepDeadline()));
  snapshots_.publish();
}

bool NativeRateControl::expireSleep() {
  // Whichever of this and the timer's own task comes first pauses, once.
  const double deadline = settings_.sleepDeadline();
  // A deadline of 0 or less means no timer is set. Without that test any current time would count
  // as past it.
  if (!(deadline > 0 && static_cast<double>(wallClock_.nowMilliseconds()) >= deadline &&
        settings_.expireSleep(deadline))) {
    return false;
  }
  sleepTask_ = {};
  return true;
}

// Waits, then claims the deadline it was given; if that fails, it ends without pausing. The pause
// goes through mediaCommand(), so while a room owns playback it is forwarded to the room and the
// local transport is left alone.
Task<void> NativeRateControl::sleepTask(std::int64_t minutes, double deadline) {
  co_await harmonova::sleep(std::chrono::minutes(minutes));
  // A timer replaced, switched off or already expired by publish() is gone.
  if (!settings_.expireSleep(deadline)) co_return;
  sleepTask_ = {};
  error_ = "";
  (void)mediaCommands_.mediaCommand("pause", std::nullopt);
}

}  // namespace harmonova
