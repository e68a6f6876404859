/*
 * Keeps cookies in one vector, in storage order, and answers each store operation through
 * complete(), which posts the completion to the loop or queues it while holding. The overridden
 * calls check thread and completion first, then record themselves, then act. put() applies the
 * rules for setCookie() and for tests alike, and cookieHeader() filters contents() by host, path
 * and scheme. Expired cookies are dropped when put() or deleteCookie() runs; until then readers
 * skip them.
 */
#include "testing/fake_cookie_store.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/ascii.h"
#include "base/url.h"

namespace harmonova::testing {
namespace {

bool sameIdentity(const HttpCookie& cookie, std::string_view name, std::string_view domain, std::string_view path) {
  return cookie.name == name && equalsIgnoringAsciiCase(cookie.domain, domain) && cookie.path == path;
}

// The prefix rules of RFC 6265bis, section 4.1.3.
bool allowed(const HttpCookie& cookie) {
  // No default is filled in for a missing domain or path, so an empty path or "app" is refused.
  if (cookie.name.empty() || cookie.domain.empty() || !cookie.path.starts_with("/")) return false;
  if (cookie.name.starts_with("__Secure-") && !cookie.secure) return false;
  if (cookie.name.starts_with("__Host-")) {
    return cookie.secure && cookie.path == "/" && !cookie.domain.starts_with(".");
  }
  return true;
}

// RFC 6265 section 5.1.3: the host is the domain, or below it for a domain cookie.
bool domainMatches(const HttpCookie& cookie, std::string_view host) {
  if (!cookie.domain.starts_with(".")) return equalsIgnoringAsciiCase(host, cookie.domain);
  // The stored domain keeps its leading dot. For ".example.com" the host "example.com" matches
  // here, and "a.example.com" matches below by its last 12 characters; "badexample.com" fails
  // there, as its tail is "dexample.com".
  const std::string_view bare = std::string_view(cookie.domain).substr(1);
  if (equalsIgnoringAsciiCase(host, bare)) return true;
  return host.size() > cookie.domain.size() &&
         equalsIgnoringAsciiCase(host.substr(host.size() - cookie.domain.size()), cookie.domain);
}

// RFC 6265 section 5.1.4.
bool pathMatches(const HttpCookie& cookie, std::string_view path) {
  if (path.empty()) path = "/";
  if (path == cookie.path) return true;
  if (!path.starts_with(cookie.path)) return false;
  // After the prefix test `path` is longer than the cookie's path, so the index is in range.
  // "/app" matches "/app/x" but not "/apple", where index 4 holds "l".
  return cookie.path.ends_with("/") || path[cookie.path.size()] == '/';
}

}  // namespace

FakeCookieStore::FakeCookieStore(MainLoop& loop, const WallClock& clock) : loop_(loop), clock_(clock) {}

FakeCookieStore::~FakeCookieStore() {
  for (auto& completion : held_) loop_.post(std::move(completion));
}

void FakeCookieStore::allCookies(std::function<void(std::vector<HttpCookie>)> done) {
  requireMainThread(static_cast<bool>(done));
  calls_.push_back({Call::Kind::allCookies, {}});
  // The list is taken at the call, so a cookie stored before the completion runs does not show up
  // in it.
  complete([done = std::move(done), cookies = contents()]() mutable { done(std::move(cookies)); });
}

void FakeCookieStore::setCookie(HttpCookie cookie, std::function<void()> done) {
  requireMainThread(static_cast<bool>(done));
  calls_.push_back({Call::Kind::setCookie, cookie});
  // The result of put() is dropped: a cookie the rules refuse completes just like a stored one.
  if (!loseSets_) put(std::move(cookie));
  complete(std::move(done));
}

void FakeCookieStore::deleteCookie(HttpCookie cookie, std::function<void(bool removed)> done) {
  requireMainThread(static_cast<bool>(done));
  calls_.push_back({Call::Kind::deleteCookie, cookie});
  // Without this, deleting a cookie that had already expired could report true.
  dropExpired();
  const bool removed = std::erase_if(cookies_, [&](const HttpCookie& c) {
                         return sameIdentity(c, cookie.name, cookie.domain, cookie.path) && c.value == cookie.value;
                       }) > 0;
  complete([done = std::move(done), removed] { done(removed); });
}

std::vector<HttpCookie> FakeCookieStore::contents() const {
  std::vector<HttpCookie> live;
  for (const HttpCookie& cookie : cookies_) {
    if (!expired(cookie)) live.push_back(cookie);
  }
  return live;
}

bool FakeCookieStore::put(HttpCookie cookie) {
  if (!allowed(cookie)) return false;
  dropExpired();
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const HttpCookie& c) {
    return sameIdentity(c, cookie.name, cookie.domain, cookie.path);
  });
  // Storing an expired cookie removes its stored match and adds nothing. The result is still true,
  // because the rules allowed the cookie.
  if (expired(cookie)) {
    if (same != cookies_.end()) cookies_.erase(same);
  } else if (same != cookies_.end()) {
    *same = std::move(cookie);  // a replacement keeps its place
  } else {
    cookies_.push_back(std::move(cookie));
  }
  return true;
}

void FakeCookieStore::erase(std::string_view name, std::string_view domain, std::string_view path) {
  std::erase_if(cookies_, [&](const HttpCookie& c) { return sameIdentity(c, name, domain, path); });
}

std::string FakeCookieStore::cookieHeader(std::string_view url) const {
  const std::optional<Url> target = Url::parse(url);
  if (!target) return "";
  const bool https = equalsIgnoringAsciiCase(target->scheme(), "https");
  std::string header;
  for (const HttpCookie& cookie : contents()) {
    if (!domainMatches(cookie, target->host()) || !pathMatches(cookie, target->componentsPath())) continue;
    if (cookie.secure && !https) continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

void FakeCookieStore::releaseCompletions() {
  std::vector<std::function<void()>> held = std::exchange(held_, {});
  for (auto& completion : held) loop_.post(std::move(completion));
}

void FakeCookieStore::requireMainThread(bool hasDone) const {
  // Runs before the call is recorded, so a call that throws leaves no trace in calls() or in the
  // cookies.
  if (std::this_thread::get_id() != thread_) throw std::logic_error("FakeCookieStore: called off the main loop");
  if (!hasDone) throw std::logic_error("FakeCookieStore: an operation without a completion");
}

void FakeCookieStore::complete(std::function<void()> completion) {
  if (holding_) {
    // Turning holding off posts nothing by itself; what waits here goes out on release or
    // destruction.
    held_.push_back(std::move(completion));
  } else {
    loop_.post(std::move(completion));
  }
}

bool FakeCookieStore::expired(const HttpCookie& cookie) const {
  // The bound is inclusive: a cookie expiring at 1000 is gone when the clock reads 1000. One
  // without an expiry stays until it is replaced or removed.
  return cookie.expires && *cookie.expires <= clock_.nowMilliseconds();
}

void FakeCookieStore::dropExpired() {
  std::erase_if(cookies_, [this](const HttpCookie& c) { return expired(c); });
}

}  // namespace harmonova::testing
