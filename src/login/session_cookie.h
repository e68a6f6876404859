// SessionCookie: the cookie that carries the user's session to the web
// application: "__Host-hn_session" on the service host, and how long it may
// live.
//
//   const auto seconds = SessionCookie::lifetime(expiry, serverTime);   // nothing: already over
//   HttpCookie cookie = SessionCookie::make(token, *seconds, clock.nowMilliseconds());
//
// Pure; any thread. The cookie's value is the session token: never log or show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/cookie_store.h"

namespace harmonova::SessionCookie {

inline constexpr char kName[] = "__Host-hn_session";

// lifetime()
//
// For a session that ends at `expiry` by the service's clock, which reads
// `serverTime` now (both seconds since 1970): nothing unless the end is later
// than now and at most 604860 s (seven days and a minute) later; otherwise the
// whole seconds until then, limited to 1 ... 604800.
//   lifetime(t + 604860, t) == 604800;  lifetime(t + 0.5, t) == 1;  lifetime(t, t) -> nothing
[[nodiscard]] std::optional<std::int64_t> lifetime(double expiry, double serverTime);

// make()
//
// The session cookie for `token`: host-only on the service host, path "/",
// secure, HttpOnly, SameSite lax, expiring `lifetimeSeconds` after
// `nowMilliseconds` (wall clock). So it only ever goes to the service's own
// host, over https, and no script of a page reads it.
[[nodiscard]] HttpCookie make(std::string token, std::int64_t lifetimeSeconds, std::int64_t nowMilliseconds);

}  // namespace harmonova::SessionCookie
