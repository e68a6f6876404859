#pragma once
// NativeClientIntent: which page client owns the player's commands, up to
// which request number, and which clients were replaced and may never
// command again. A client binds with a handshake; its later requests must
// not go backwards; a handshake from another client takes over and retires
// the previous one for good (the 32 most recently retired ids are kept).
//
// A plain copyable value owned by the player; main loop only, no locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace harmonova {

class NativeClientIntent {
 public:
  // How many replaced client ids are remembered; older ones may bind again.
  static constexpr std::size_t maximumRetired = 32;

  // Unbound: no client, request number 0, nothing retired.
  NativeClientIntent() = default;

  // accept()
  //
  // Whether a command of `client` (a bare lower-case UUID) with request
  // number `request` (1 ... 2^53 - 1) may act; binds the client when it may.
  // The bound client passes with an equal or higher request. Any other
  // client needs `handshake` and must not be retired; it then takes over and
  // the previous client is retired. A refusal returns false and changes
  // nothing.
  //   accept(a, 1, false) == false   (no client bound yet)
  //   accept(a, 1, true)  == true;   accept(a, 1, false) == true
  [[nodiscard]] bool accept(std::string_view client, std::int64_t request, bool handshake);

  // fields()
  //
  // The identity merged into the player's event details:
  // {"clientId": clientID, "requestId": requestID} while a client is bound,
  // an empty object otherwise.
  [[nodiscard]] Json fields() const;

  // The bound client's id, if any.
  [[nodiscard]] const std::optional<std::string>& clientID() const noexcept { return clientID_; }
  // The last accepted request number of the bound client (0 when unbound).
  [[nodiscard]] std::int64_t requestID() const noexcept { return requestID_; }

 private:
  [[nodiscard]] bool isRetired(std::string_view client) const;
  void retire(std::string client);

  std::optional<std::string> clientID_;
  std::int64_t requestID_ = 0;
  std::vector<std::string> retired_;  // oldest first
};

}  // namespace harmonova
