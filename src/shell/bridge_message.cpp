/*
 * Decides whether a posted message may be heard and reads its untyped fields without guessing. The
 * frame check and the identity check are separate, and either can make a caller drop the message.
 * The checked conversions take a field pointer, which may be null for an absent field, and give
 * nothing unless the value survives the conversion exactly. No state is kept between calls.
 */
#include "shell/bridge_message.h"

#include <cmath>
#include <limits>

#include "base/url.h"
#include "policy/media_policy.h"

namespace harmonova::BridgeMessage {

namespace {

// The largest int64, 2^63 - 1, has no double, so range checks compare against 2^63 and exclude it.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

bool trustedFrame(const ScriptFrame& frame) {
  if (!frame.isMainFrame) return false;
  const SecurityOrigin& origin = frame.origin;
  if (origin.scheme != "https" || origin.host != MediaPolicy::origin().host()) return false;
  if (origin.port != 0 && origin.port != 443) return false;
  return frame.requestUrl && MediaPolicy::bridgePage(Url::parse(*frame.requestUrl));
}

std::optional<Identity> identity(const Json& message) {
  const Json* client = field(message, "clientId");
  const Json* request = field(message, "requestId");
  if (client == nullptr && request == nullptr) return Identity{};
  Identity out;
  // A "clientId" of another kind leaves the part empty, and present() below then refuses the
  // message.
  if (const std::string* text = jsonText(client)) out.client = *text;
  out.request = MediaPolicy::requestID(request);
  if (!out.present()) return std::nullopt;
  return out;
}

std::optional<bool> checkedBool(const Json* value) {
  if (const std::optional<bool> flag = jsonBool(value)) return flag;
  if (!isJsonNumber(value)) return std::nullopt;
  const auto number = value->get<double>();
  if (number == 0) return false;
  if (number == 1) return true;
  return std::nullopt;
}

std::optional<std::int64_t> checkedInteger(const Json* value) {
  if (const std::optional<bool> flag = jsonBool(value)) return *flag ? 1 : 0;
  if (!isJsonNumber(value)) return std::nullopt;
  // is_number_integer() is true for unsigned values too, so those are kept for the next branch.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  const auto number = value->get<double>();
  // The range is checked before the cast, which is undefined outside it: 1e300 is whole but stops
  // here.
  if (!std::isfinite(number) || std::trunc(number) != number || number < -kTwoTo63 || number >= kTwoTo63) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

std::optional<double> checkedDouble(const Json* value) {
  if (const std::optional<bool> flag = jsonBool(value)) return *flag ? 1.0 : 0.0;
  if (!isJsonNumber(value)) return std::nullopt;
  if (value->is_number_float()) return value->get<double>();
  const auto number = value->get<double>();
  // An integer beyond 2^53 may have no double of its own.
  if (value->is_number_unsigned()) {
    // 2^64 - 1 rounds up to 2^64, which must be refused before casting back. 2^53 + 1 rounds to
    // 2^53 and fails the comparison.
    if (number >= 18446744073709551616.0 || static_cast<std::uint64_t>(number) != value->get<std::uint64_t>()) {
      return std::nullopt;
    }
  } else if (number >= kTwoTo63 || static_cast<std::int64_t>(number) != value->get<std::int64_t>()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace harmonova::BridgeMessage
