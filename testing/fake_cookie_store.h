// FakeCookieStore: a cookie store held in memory that keeps the rules of a
// real browser's store: identity by name, domain (without case) and path;
// host-only versus domain cookies; the "__Secure-" and "__Host-" prefix rules;
// expiry by the wall clock; a delete that matches the value too. Each operation takes effect when it is called and
// its completion is posted to the loop, so it always arrives later, exactly
// once. Every call is recorded.
//
//   FakeCookieStore store(loop, clock);
//   store.put(previousSession);                  // as the page had set it
//   ... the login runs ...
//   EXPECT_EQ(store.cookieHeader("https://" + host + "/app"), "__Host-hn_session=" + token);
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cookie_store.h"
#include "runtime/main_loop.h"
#include "runtime/wall_clock.h"

namespace harmonova::testing {

// Main loop (the test's thread) only: a call from another thread, or one
// without a completion, throws std::logic_error. `loop` and `clock` must
// outlive the store. Completions still held or posted when the store goes
// away are delivered all the same (they refer to nothing of the store).
class FakeCookieStore final : public CookieStore {
 public:
  struct Call {
    enum class Kind { allCookies, setCookie, deleteCookie };
    Kind kind;
    HttpCookie cookie;  // setCookie and deleteCookie only
  };

  FakeCookieStore(MainLoop& loop, const WallClock& clock);
  ~FakeCookieStore() override;
  FakeCookieStore(const FakeCookieStore&) = delete;
  FakeCookieStore& operator=(const FakeCookieStore&) = delete;

  void allCookies(std::function<void(std::vector<HttpCookie>)> done) override;
  void setCookie(HttpCookie cookie, std::function<void()> done) override;
  void deleteCookie(HttpCookie cookie, std::function<void(bool removed)> done) override;

  // Test controls. None of them is recorded as a call.

  // The unexpired cookies, in the order they were first stored.
  [[nodiscard]] std::vector<HttpCookie> contents() const;
  // Stores `cookie` now by the store's rules, as the page or the user would;
  // false when the rules refuse it.
  bool put(HttpCookie cookie);
  // Removes the cookie of this name, domain and path now, as the page would.
  void erase(std::string_view name, std::string_view domain, std::string_view path);
  // The "Cookie" header the store would send with a request to `url`
  // ("name=value; name=value"; "" for none): domain and path matching,
  // secure cookies over https only, expired ones never.
  [[nodiscard]] std::string cookieHeader(std::string_view url) const;

  // From now on setCookie() completes but keeps nothing: a store that loses
  // what it is given.
  void loseEverySet() { loseSets_ = true; }
  // While holding, completions wait until releaseCompletions() posts them,
  // in order; the operations themselves still take effect at once.
  void holdCompletions(bool hold = true) { holding_ = hold; }
  // Posts the completions held so far; holding goes on as it was.
  void releaseCompletions();
  [[nodiscard]] std::size_t heldCompletions() const { return held_.size(); }

  // Every call, in order.
  [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }

 private:
  void requireMainThread(bool hasDone) const;
  void complete(std::function<void()> completion);
  [[nodiscard]] bool expired(const HttpCookie& cookie) const;
  void dropExpired();

  MainLoop& loop_;
  const WallClock& clock_;
  const std::thread::id thread_ = std::this_thread::get_id();
  std::vector<HttpCookie> cookies_;
  std::vector<Call> calls_;
  std::vector<std::function<void()>> held_;
  bool loseSets_ = false;
  bool holding_ = false;
};

}  // namespace harmonova::testing
