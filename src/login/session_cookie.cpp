/*
 * Works out how many whole seconds a session cookie may live and builds the cookie with that
 * lifetime. lifetime() can give nothing, so its result has to be checked before it goes to make().
 */
#include "login/session_cookie.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "policy/media_policy.h"

namespace harmonova::SessionCookie {
namespace {

constexpr double kLongestSession = 604860;  // seven days and a minute of clock skew
constexpr std::int64_t kLongestLifetime = 604800;

}  // namespace

std::optional<std::int64_t> lifetime(double expiry, double serverTime) {
  const double remaining = expiry - serverTime;
  // Written as a negated range test so that NaN, which fails both comparisons, is turned away too.
  // The cast below then sees only finite values up to 604860.
  if (!(remaining > 0 && remaining <= kLongestSession)) return std::nullopt;
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(remaining)), 1, kLongestLifetime);
}

HttpCookie make(std::string token, std::int64_t lifetimeSeconds, std::int64_t nowMilliseconds) {
  return HttpCookie{
      .name = kName,
      .value = std::move(token),
      .domain = MediaPolicy::origin().host(),
      .path = "/",
      .secure = true,
      .httpOnly = true,
      .sameSite = HttpCookie::SameSite::lax,
      .expires = nowMilliseconds + lifetimeSeconds * 1000,
  };
}

}  // namespace harmonova::SessionCookie
