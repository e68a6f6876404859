// DemoLogin: the demo service's side of the device-code login, with the
// service's answers. A start hands out a device code (a 43-character secret
// the program polls with), a short user code and the confirmation page of that
// code; a poll stays pending until the code is approved (the confirmation
// page's button, or by itself after `autoApprove` when no browser can show
// that page) and then hands out a session token once; the session check
// answers for a token sent as a bearer credential or as the session cookie.
// Codes live ten minutes; sessions thirty days.
//
//   DemoLogin login({});
//   Json started = login.start(now);                       // {"deviceCode", "code", "verificationUrl", "expiresIn"}
//   login.approve(started["code"]);
//   DemoLogin::Answer granted = login.poll(pollBody, now, nowMs);  // 200 {"pending": false, "token", ...}
//
// Every secret comes from OpenSSL's random generator and is compared, never
// logged. Thread-safe: the service calls it from its request threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace harmonova {

class DemoLogin {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Approves every code this long after its start, when set.
    std::optional<Clock::duration> autoApprove;
  };

  // One reply: the HTTP status and its JSON body.
  struct Answer {
    int status = 200;
    Json body;
  };

  // The demo's one account.
  static constexpr std::int64_t kAccountId = 42;
  static constexpr std::string_view kAccountName = "Гость Harmonova";

  explicit DemoLogin(Options options);

  // "/api/desktop/start": a new code, confirmed on
  // "https://<service host>/connect?code=<code>".
  [[nodiscard]] Json start(Clock::time_point now);

  // "/api/desktop/poll" with the request body `body`: 200 {"pending": true}
  // while the code waits, 200 with the token, the account and its expiry
  // ("expires", milliseconds since 1970 from `wallMilliseconds`) once it is
  // approved (the code is used up then), 410 once the code has expired, 400
  // for a body without a known device code.
  [[nodiscard]] Answer poll(const Json& body, Clock::time_point now, std::int64_t wallMilliseconds);

  // "/api/session" with the request's "Authorization" and "Cookie" headers:
  // 200 {"authenticated": true, "user": {"id", "name"}, "csrf"} for a live
  // session, 200 {"authenticated": false} otherwise.
  [[nodiscard]] Answer session(std::optional<std::string_view> authorization, std::optional<std::string_view> cookie,
                               std::int64_t wallMilliseconds);

  // The confirmation page's button: true when `code` waits for approval (it
  // is approved now), false for an unknown, used or expired code.
  bool approve(std::string_view code, Clock::time_point now);

  // isUserCode()
  //
  // `code` has the form of the user codes start() hands out: "ABCD-EFGH-JK",
  // capital letters and digits in groups of four, four and two.
  [[nodiscard]] static bool isUserCode(std::string_view code);

  // Whether `code` waits for approval now (for the confirmation page).
  [[nodiscard]] bool waiting(std::string_view code, Clock::time_point now) const;

 private:
  struct Pending {
    std::string code;
    Clock::time_point expires;
    bool approved = false;
    // Has user code `c` and is still valid at `now`.
    [[nodiscard]] bool waitsAs(std::string_view c, Clock::time_point now) const { return code == c && expires > now; }
  };
  struct Session {
    std::string csrf;
    std::int64_t expires = 0;  // milliseconds since 1970
  };

  [[nodiscard]] bool approvedAt(const Pending& pending, Clock::time_point now) const;

  const Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Pending> pending_;   // by device code
  std::map<std::string, Session> sessions_;  // by token
};

}  // namespace harmonova
