#pragma once
// NativeRatePreferences: the playback rate (0.5 to 2.0, both included) and
// whether the pitch is kept when the rate changes, with its outside forms:
// the dictionary of a page "rate" message, the stored JSON of the user
// defaults key "native_rate_settings_v1", and its own dictionary form.
//
// A plain value whose rate is always finite and within range; it is owned
// by whoever holds it (the player's settings). Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace harmonova {

class NativeRatePreferences {
 public:
  // The largest stored value that is read at all, in bytes.
  static constexpr std::size_t maximumStoredBytes = 1024;

  // Rate 1.0, pitch kept.
  NativeRatePreferences() = default;

  // make()
  //
  // Nothing unless `value` is finite and 0.5 <= value <= 2.0.
  //   make(2.0, false) -> {2.0, false};   make(2.01, true) -> nothing
  [[nodiscard]] static std::optional<NativeRatePreferences> make(double value, bool preservesPitch);

  // fromObject()
  //
  // The page-message form: an object with exactly the keys "value" (a finite
  // JSON number, never a Boolean, within range) and "preservesPitch" (a JSON
  // Boolean, never a number). Anything else, an extra key too, gives nothing.
  //   fromObject({"value": 1.5, "preservesPitch": true}) -> {1.5, true}
  [[nodiscard]] static std::optional<NativeRatePreferences> fromObject(const Json& object);

  // decode()
  //
  // The stored form: an object with "value" (number) and "preservesPitch"
  // (Boolean) in any order; other members are ignored. Throws
  // JsonDecodingError: missingKey, valueNotFound or typeMismatch for a member
  // at fault, dataCorrupted "Invalid playback rate" for a rate out of range.
  [[nodiscard]] static NativeRatePreferences decode(const Json& coded);

  // fromStoredData()
  //
  // `decode()` of the stored bytes. Throws JsonDecodingError (dataCorrupted)
  // as well for more than `maximumStoredBytes` bytes or text that is not JSON.
  [[nodiscard]] static NativeRatePreferences fromStoredData(std::string_view bytes);

  // encode()
  //
  // The stored form: {"value": value, "preservesPitch": flag}, "value" first.
  [[nodiscard]] Json encode() const;

  // storedData()
  //
  // The compact text of `encode()`: the bytes to store.
  //   NativeRatePreferences().storedData() == R"({"value":1.0,"preservesPitch":true})"
  [[nodiscard]] std::string storedData() const;

  // object()
  //
  // {"value": value, "preservesPitch": flag}: what `fromObject()` reads back.
  [[nodiscard]] Json object() const;

  [[nodiscard]] double value() const noexcept { return value_; }
  [[nodiscard]] bool preservesPitch() const noexcept { return preservesPitch_; }

  friend bool operator==(const NativeRatePreferences&, const NativeRatePreferences&) = default;

 private:
  NativeRatePreferences(double value, bool preservesPitch) : value_(value), preservesPitch_(preservesPitch) {}

  double value_ = 1.0;
  bool preservesPitch_ = true;
};

}  // namespace harmonova
