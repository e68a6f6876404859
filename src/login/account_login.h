// AccountLogin: signs the user in to the service without a password typed into
// the application. It asks the service for a device code, shows the user a
// short code and the service's confirmation page (opened in the system
// browser on request), polls the service every 2.5 s until it hands out a
// session token, checks the token, puts it as the session cookie
// "__Host-hn_session" into the web view's cookie store, reads it back and
// checks the session once more through the cookie. When an attempt fails or
// is given up after its cookie went in, the cookie it replaced is put back.
//
//   AccountLogin login(loop, sessions, clock, browser);
//   login.completed = [](const std::string& name, const Json& detail) { ... };
//   Subscription sheet = login.observe([&] { redrawSheet(login); });
//   login.start(webView.cookieStore());
//
// Main loop only. One attempt at a time: start() gives up the running attempt
// silently and begins a new one, which sends nothing before the old one has
// ended, its rollback included. Once start() or cancel() has run, the attempt
// that was running writes no published field and sends no event again.
//
// What the shell relies on: it passes its web view's cookie store to start()
// and keeps the store alive while the view exists (the login holds it weakly
// until it is about to store the cookie); it installs `completed`; the sheet
// shows presented(), code(), status() and verificationURL() and calls cancel()
// and openBrowser(). The session token never appears in a published field, an
// event or an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/event_sink.h"
#include "base/url.h"
#include "runtime/callback_list.h"
#include "platform/cookie_store.h"
#include "platform/http_session.h"
#include "runtime/subscription.h"
#include "platform/url_opener.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "runtime/wall_clock.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class AccountLogin {
 public:
  // Everything must outlive the login.
  AccountLogin(MainLoop& loop, HttpSessionFactory& sessions, const WallClock& clock, UrlOpener& browser);
  // Gives up the running attempt without an event. A cookie it had stored and
  // not yet confirmed stays in the store (the token was already checked).
  // Never from inside one of the login's own callbacks.
  ~AccountLogin();
  AccountLogin(const AccountLogin&) = delete;
  AccountLogin& operator=(const AccountLogin&) = delete;

  // start()
  //
  // Ends the running attempt silently and begins a new one for `cookies`, the
  // web view's cookie store: presented() becomes true, code() and
  // verificationURL() are cleared, status() is "Создаём код подключения…".
  // Returns at once; the attempt runs in a task of its own and reports only
  // through published fields and "account" events.
  void start(std::weak_ptr<CookieStore> cookies);

  // cancel()
  //
  // Ends the running attempt (if any) and hides the sheet; code, status and
  // verification URL stay. With `notify`, sends "account" {"state":
  // "cancelled"}, whether or not an attempt was running.
  void cancel(bool notify = true);

  // openBrowser()
  //
  // Opens verificationURL() in the system browser; nothing while there is none.
  void openBrowser();

  // The login sheet's state. observe() calls `changed` right after every
  // assignment of one of them (also one that keeps the value), inside the
  // assignment: read the new values there, but call start() or cancel() only
  // on a later loop turn.
  [[nodiscard]] bool presented() const { return presented_; }
  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::string& status() const { return status_; }
  [[nodiscard]] const std::optional<Url>& verificationURL() const { return verificationURL_; }
  [[nodiscard]] Subscription observe(std::function<void()> changed) { return changed_.add(std::move(changed)); }

  // Receives the "account" events: {"state": "cancelled"}, {"state": "ready"},
  // {"state": "error", "error": the status line}. Set by the shell.
  EventSink completed;

 private:
  class Baton;
  class AttemptEnd;

  Task<void> attempt(std::int64_t generation, AttemptEnd end);
  Task<void> rollback(HttpCookie cookie, std::shared_ptr<CookieStore> store, AttemptEnd end);
  // Throws CancellationError when the attempt's task was cancelled; ends a
  // stale attempt (another start() or cancel() came since) silently.
  void checkpoint(std::int64_t generation) const;
  template <class T>
  void publish(T& field, T value);
  void send(Json detail);

  MainLoop& loop_;
  HttpSessionFactory& sessions_;
  const WallClock& clock_;
  UrlOpener& browser_;

  bool presented_ = false;
  std::string code_;
  std::string status_;
  std::optional<Url> verificationURL_;
  CallbackList<> changed_;

  // The most recent attempt; replaced by every start(), never cleared.
  TaskHandle<void> task_;
  // Incremented by every start() and cancel(); an attempt is current while
  // it equals the value it started with.
  std::int64_t generation_ = 0;
  std::weak_ptr<CookieStore> cookieStore_;
  // The cookie the running attempt stored and has not confirmed yet, and the
  // one of the same name, domain and path "/" it replaced.
  std::optional<HttpCookie> pendingCookie_;
  std::optional<HttpCookie> previousCookie_;
  // Passed once the most recent attempt, and every one before it, has ended.
  std::shared_ptr<Baton> lastEnd_;
  // A rollback runs in a task of its own, so no later start() or cancel()
  // stops it halfway; only the login's end does.
  TaskHandle<void> rollbackTask_;
  // Gone with the login: a task unwinding after that touches nothing of it.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
