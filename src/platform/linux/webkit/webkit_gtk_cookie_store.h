// WebKitGtkCookieStore: the CookieStore over a WebKitGTK network session's
// cookie manager (the one WebKitGtkWebView::cookieStore() hands out).
//
// WebKit's delete matches name, domain, path and value, and reports success
// when nothing matched; deleteCookie() therefore reads the store's cookie of
// that name, domain and path back, deletes exactly that one and reads again to
// see it gone. Operations run one after another in the order called, so each
// sees what the ones before it did.
//
// Main loop only. Completions are posted through the MainLoop the store is
// given, which must outlive them; when the store goes away first, the
// operations not yet done complete at once (allCookies() with no cookies).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/cookie_store.h"
#include "runtime/main_loop.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace harmonova {

class WebKitGtkCookieStore final : public CookieStore {
 public:
  WebKitGtkCookieStore(MainLoop& loop, WebKitNetworkSession* session);
  ~WebKitGtkCookieStore() override;
  WebKitGtkCookieStore(const WebKitGtkCookieStore&) = delete;
  WebKitGtkCookieStore& operator=(const WebKitGtkCookieStore&) = delete;

  void allCookies(std::function<void(std::vector<HttpCookie>)> done) override;
  void setCookie(HttpCookie cookie, std::function<void()> done) override;
  void deleteCookie(HttpCookie cookie, std::function<void()> done) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace harmonova
