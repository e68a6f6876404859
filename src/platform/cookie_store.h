// CookieStore: the cookie jar of the web view that shows the service's web
// application. The login puts the session cookie into it, reads it back and,
// when an attempt fails, takes it out again and restores the one it replaced.
//
//   store.setCookie(cookie, [] { /* stored, or refused */ });
//   store.allCookies([](std::vector<HttpCookie> cookies) { ... });
//
// Main loop only. What every implementation guarantees, and callers rely on:
// - Each operation's `done` is called exactly once, on the main loop, on a
//   later loop turn, never inside the call that started it; also when the
//   store goes away first (allCookies() then gives an empty list, and
//   deleteCookie() false: the store can no longer tell).
// - Operations take effect in the order they are called: allCookies() called
//   after setCookie() sees what the set did, even before the set's `done`.
// - A cookie is identified by its name, its domain (compared without case) and
//   its path; the value is not part of its identity.
// - The page changes the store too, at any moment; nothing holds it still
//   from one operation to the next.
// - Only deleteCookie() reports what it did; a caller that must know whether a
//   set took reads the store back.
//
// On Linux it is the WebKitGTK network session's cookie manager
// (platform/linux/). Its delete matches the value too but reports success when
// nothing matched, so deleteCookie() there reads the store before and after.
// WebKitGTK does not enforce the "__Host-" rules; callers build such cookies
// right (the login does).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harmonova {

// One cookie, as stored. Holds a secret (a session token) in `value`: never
// log or show it.
struct HttpCookie {
  enum class SameSite { none, lax, strict };

  std::string name{};
  std::string value{};
  // The host as written. Without a leading dot the cookie is host-only: it is
  // sent to exactly that host. With one (".example.org") it is a domain cookie:
  // sent to that host and every host below it.
  std::string domain{};
  std::string path = "/";
  // Sent only over https.
  bool secure = false;
  // Hidden from the page's scripts.
  bool httpOnly = false;
  // Lax is what browsers assume for a cookie that names no policy.
  SameSite sameSite = SameSite::lax;
  // Wall-clock milliseconds since 1970 at which it expires; absent: it ends
  // with the browsing session.
  std::optional<std::int64_t> expires{};

  friend bool operator==(const HttpCookie&, const HttpCookie&) = default;
};

class CookieStore {
 public:
  virtual ~CookieStore() = default;

  // allCookies()
  //
  // Every cookie the store holds, for every host, HttpOnly ones included,
  // expired ones left out, each as stored.
  virtual void allCookies(std::function<void(std::vector<HttpCookie>)> done) = 0;

  // setCookie()
  //
  // Stores `cookie`, replacing the cookie of the same name, domain and path.
  // A store may refuse a cookie that breaks the name prefix rules ("__Secure-"
  // needs `secure`; "__Host-" needs `secure`, the path "/" and a host-only
  // domain): nothing changes then. A cookie that has already expired removes
  // the one it would replace and is not stored.
  virtual void setCookie(HttpCookie cookie, std::function<void()> done) = 0;

  // deleteCookie()
  //
  // Removes the cookie with the same name, domain and path as `cookie` only
  // while it holds `cookie`'s value: one the page has set in its place since
  // stays. `done(true)` once this very cookie is gone (an allCookies() from
  // then on does not list it); `done(false)` when there was none with that
  // value to remove.
  virtual void deleteCookie(HttpCookie cookie, std::function<void(bool removed)> done) = 0;
};

}  // namespace harmonova
