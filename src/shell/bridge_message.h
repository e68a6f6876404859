// BridgeMessage: how the bridge reads a message the page posts: the check of
// the frame that sent it, the sender's identity, and the platform's checked
// conversions of untyped JSON values that a few fields use.
//
// A message is a JSON object with a text "action", optionally "clientId" (text)
// and "requestId" (MediaPolicy::requestID), and the action's own fields.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/web_view.h"

namespace harmonova::BridgeMessage {

// Deepest nesting of a message body that is read at all.
inline constexpr std::size_t maximumDepth = 512;

// trustedFrame()
//
// The frame is the main frame, its origin has the scheme exactly "https", the
// service host exactly and the port 0 (the default) or 443, and its document
// is a bridge page (MediaPolicy::bridgePage). Only such a frame is heard.
[[nodiscard]] bool trustedFrame(const ScriptFrame& frame);

// The sender's identity: both parts, or neither.
struct Identity {
  std::optional<std::string> client;
  std::optional<std::int64_t> request;
  [[nodiscard]] bool present() const noexcept { return client && request; }
};

// identity()
//
// Neither "clientId" nor "requestId" in `message`: an empty identity. Either
// key present (with any value, null too): both must be valid, a text
// "clientId" and a "requestId" MediaPolicy::requestID accepts; otherwise
// nothing, and the whole message is to be ignored.
[[nodiscard]] std::optional<Identity> identity(const Json& message);

// The platform's checked conversions, which read JSON Booleans and numbers
// alike (unlike MediaPolicy, which never takes a Boolean for a number):
// checkedBool()    a Boolean, or a number equal to 0 or 1 (false, true);
// checkedInteger() a number whose value is exactly a 64-bit integer, or a
//                  Boolean (0, 1);
// checkedDouble()  a number whose value a double holds exactly, or a Boolean
//                  (0, 1).
// Absent values and every other kind give nothing.
[[nodiscard]] std::optional<bool> checkedBool(const Json* value);
[[nodiscard]] std::optional<std::int64_t> checkedInteger(const Json* value);
[[nodiscard]] std::optional<double> checkedDouble(const Json* value);

}  // namespace harmonova::BridgeMessage
