// NativeRateControl: the player's rate (with or without pitch preservation),
// its volume and the sleep timer.
//
// The rate preferences persist in the user-defaults store given at
// construction, under rateSettingsKey (read when at most 1024 bytes decode; a
// damaged or oversize entry leaves rate 1.0 with pitch preserved). The sleep
// deadline is on the wall clock, in milliseconds since 1970; when it passes,
// playback is paused through the one entry of media commands.
//
// Main loop only. The services and parts given to it must outlive it; while it
// is built it only reads `defaults` and sets the system player's default rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/player_item.h"
#include "platform/system_player.h"
#include "platform/user_defaults.h"
#include "player/published.h"
#include "policy/native_rate_binding.h"
#include "policy/playback_intent.h"
#include "policy/playback_settings.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "runtime/wall_clock.h"

namespace harmonova {

class NativeRoomCommands;
class NativeSnapshots;

class NativeRateControl {
 public:
  // The user-defaults key of the stored rate preferences.
  static constexpr std::string_view rateSettingsKey = "native_rate_settings_v1";

  // Reads the stored preferences from `defaults` and sets the system
  // player's default rate. `intent` tells whether play is wanted, `error` is
  // the published error the sleep timer clears.
  NativeRateControl(MainLoop& loop, WallClock& wallClock, SystemPlayer& systemPlayer, UserDefaults& defaults,
                    const PlaybackIntent& intent, Published<std::string>& error, NativeSnapshots& snapshots,
                    NativeRoomCommands& mediaCommands);
  NativeRateControl(const NativeRateControl&) = delete;
  NativeRateControl& operator=(const NativeRateControl&) = delete;

  // volume()
  //
  // The system player's volume: `value` clamped to 0 ... 1, 1 when not finite.
  void volume(double value);

  // configureRate()
  //
  // The page's "rate" message. With "revision" or "preservesPitch" a
  // revisioned change ("value" and "preservesPitch" together, from the owning
  // client); otherwise a change of "value" alone, unless the client holds a
  // revisioned one. Applied to the player, stored, published. True when applied.
  bool configureRate(const Json& body, std::optional<std::string_view> client, std::optional<std::int64_t> request);

  // sleep()
  //
  // 15, 30, 45 or 60 minutes from now on the wall clock, 0 to switch the
  // timer off; other values change nothing. Publishes.
  void sleep(std::int64_t minutes);

  [[nodiscard]] const PlaybackSettings& settings() const noexcept { return settings_; }
  // The pitch algorithm the rate preferences ask of every item.
  [[nodiscard]] PitchAlgorithm pitchAlgorithm() const noexcept;

  // The rate keys of the "playback" detail for the bound client (empty unless
  // it set the rate under a revision); `applied` tells whether the player
  // plays at that rate now.
  [[nodiscard]] Json acknowledgement(std::optional<std::string_view> client, std::int64_t request,
                                     bool applied) const;

  // expireSleep()
  //
  // When the sleep deadline has passed: clears it and stops the timer, once,
  // and gives true; the caller pauses. Otherwise false, nothing changes.
  [[nodiscard]] bool expireSleep();

 private:
  void loadRatePreferences(UserDefaults& defaults);
  void applyRatePreferences();
  [[nodiscard]] Task<void> sleepTask(std::int64_t minutes, double deadline);

  MainLoop& loop_;
  WallClock& wallClock_;
  SystemPlayer& systemPlayer_;
  const PlaybackIntent& intent_;
  Published<std::string>& error_;
  NativeSnapshots& snapshots_;
  NativeRoomCommands& mediaCommands_;
  PlaybackSettings settings_;
  NativeRateBinding rateBinding_;
  UserDefaults& rateDefaults_;
  TaskHandle<> sleepTask_;
};

}  // namespace harmonova
