#pragma once
// NativeRateBinding: which page client made the last revisioned rate change,
// under which request and revision, and with which preferences. It refuses a
// late or conflicting change from the same client, decides whether a
// value-only ("legacy") change may still be applied, and builds the rate
// acknowledgement of the "playback" events.
//
// A plain value owned by the player and changed only on the main loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "policy/native_rate_preferences.h"

namespace harmonova {

// Memberwise construction with the initial values as defaults:
//   NativeRateBinding{.client = id, .request = 4, .revision = 2}
struct NativeRateBinding {
  // The page client of the last revisioned change (a lower-case UUID); "" = none.
  std::string client;
  std::int64_t request = 0;
  // 0 = no revisioned change since start or the last clear().
  std::int64_t revision = 0;
  NativeRatePreferences preferences;

  // accept()
  //
  // Binds a revisioned change and returns true, or returns false and changes
  // nothing. Refused: a `client` that is not a lower-case UUID, a `revision`
  // or `request` outside 1 ... 2^53 - 1, and, from the bound client itself, a
  // lower revision or the same revision with other preferences (the same
  // revision with the same preferences is a repeat and accepted). Any other
  // client is accepted whatever its revision: the last to change the rate
  // owns the binding.
  [[nodiscard]] bool accept(const NativeRatePreferences& changed, std::int64_t changeRevision,
                            std::string_view changeClient, std::int64_t changeRequest);

  // acceptsLegacy()
  //
  // Whether a value-only change from `from` may be applied: always while no
  // revisioned change is held, otherwise only when `from` is not the bound
  // client (an absent client is never the bound one).
  [[nodiscard]] bool acceptsLegacy(std::optional<std::string_view> from) const;

  // acknowledgement()
  //
  // For the bound client with the bound request while a revision is held:
  //   {"rateRevision": revision, "rateAppliedRevision": revision or 0,
  //    "rateState": "applied" or "pending"}   (by `applied`)
  // Otherwise an empty object.
  [[nodiscard]] Json acknowledgement(std::optional<std::string_view> to, std::int64_t toRequest, bool applied) const;

  // clear()
  //
  // Back to the initial value.
  void clear();

  friend bool operator==(const NativeRateBinding&, const NativeRateBinding&) = default;
};

}  // namespace harmonova
