// User defaults: small named values the application keeps between runs.
//
// Each key holds one blob of bytes (usually JSON the caller encodes itself).
// Main loop only. setData() stores the value before it returns: a data() call
// right after it reads the new bytes. Writing never reports failure to the
// caller; an implementation that cannot persist keeps the value for this run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harmonova {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // The bytes stored under `key`, or nothing when the key was never set.
  [[nodiscard]] virtual std::optional<std::string> data(std::string_view key) const = 0;
  // Replaces whatever `key` held with `bytes`.
  virtual void setData(std::string_view key, std::string bytes) = 0;
};

}  // namespace harmonova
