#pragma once
// AudioEffectsSettings: what the effects chain should do, with its outside
// forms: the page's "config" object (three schemas told apart by their exact
// key sets), the page form echoed back in the effects status, and the stored
// JSON of the user-defaults key "native_audio_effects_v1".
//
// A plain value. Every record that fromObject() or decode() gives lies within
// the ranges below; a record changed in code is the caller's own. Any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace harmonova {

struct AudioEffectsSettings {
  // Switches the equaliser, preamp, reverb, echo and normalisation on.
  bool enabled = false;
  // dB, each -12...12; bands 60, 230, 910, 3600 and 14000 Hz.
  std::array<double, 5> gains{};
  // dB, -12...0.
  double preampDb = 0;
  // Amounts, 0...0.8.
  double reverb = 0;
  double echo = 0;
  bool normalization = false;
  // Ratio, 0.5...2.0; 1 leaves the pitch alone.
  double pitch = 1.0;

  // schemaOf()
  //
  // The schema whose keys are exactly the keys of the page's "config" object:
  //   1: "enabled", "gains", "preampDb"
  //   2: schema 1 and "reverb", "echo", "normalization"
  //   3: schema 2 and "pitch"
  // 0 for any other set of keys and for a value that is no object; the values
  // are not looked at.
  [[nodiscard]] static int schemaOf(const Json& object);

  // fromObject()
  //
  // The page's "config" object. Its keys must be exactly those of one schema
  // (schemaOf()). Flags are JSON Booleans (never 0 or 1), numbers finite JSON
  // numbers (never Booleans or texts), "gains" a list of exactly five; every
  // value within its range. A schema leaves the fields it lacks at their
  // defaults. Anything else gives nothing.
  //   fromObject({"enabled": true, "gains": [0,0,0,0,0], "preampDb": -3})
  //     -> enabled, preamp -3 dB, reverb 0, echo 0, no normalisation, pitch 1
  [[nodiscard]] static std::optional<AudioEffectsSettings> fromObject(const Json& object);

  // object()
  //
  // The page form of `schema`: the 3 keys of schema 1 for 1 or less, the 6 of
  // schema 2 for 2, all 7 for 3 or more. fromObject() reads it back.
  [[nodiscard]] Json object(int schema = 3) const;

  // decode()
  //
  // The stored form. "enabled" (Boolean), "gains" (list of numbers) and
  // "preampDb" (number) are required; "reverb" and "echo" (numbers, default 0),
  // "normalization" (Boolean, default false) and "pitch" (number, default 1)
  // may be missing or null. Other members are ignored. The values are then
  // checked as a schema-3 page object. Throws JsonDecodingError: missingKey,
  // valueNotFound or typeMismatch for a member at fault, dataCorrupted
  // "Invalid audio effects" for values out of range or five gains that are not.
  [[nodiscard]] static AudioEffectsSettings decode(const Json& coded);

  // fromStoredData()
  //
  // decode() of the stored bytes. Throws JsonDecodingError (dataCorrupted) as
  // well for 4096 bytes or more (never read at all) or text that is not JSON.
  [[nodiscard]] static AudioEffectsSettings fromStoredData(std::string_view bytes);

  // encode()
  //
  // The stored form: all seven members in field order.
  [[nodiscard]] Json encode() const;

  // storedData()
  //
  // The compact text of encode(): the bytes to store.
  [[nodiscard]] std::string storedData() const;

  // Equal when every field is (floats compared as numbers).
  friend bool operator==(const AudioEffectsSettings&, const AudioEffectsSettings&) = default;
};

}  // namespace harmonova
