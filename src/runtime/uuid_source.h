// Random UUIDs, injectable.
//
// Tickets that tell a current job from a stale one, and identifiers sent to the
// service. Text is lower case, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"; callers
// that need upper case convert it themselves.
#pragma once

#include <random>
#include <string>

namespace harmonova {

// One thread at a time, unless an implementation says otherwise.
class UuidSource {
 public:
  virtual ~UuidSource() = default;
  // A new random (version 4, RFC 4122 variant) UUID as 36 lower-case characters.
  [[nodiscard]] virtual std::string newUuid() = 0;
};

// Draws its 122 random bits from std::random_device.
class RandomUuidSource final : public UuidSource {
 public:
  [[nodiscard]] std::string newUuid() override;

 private:
  std::random_device device_;
};

}  // namespace harmonova
