/*
 * Reads, adds and deletes the cookies of a WebKit network session through its asynchronous cookie
 * manager, one operation at a time. Each public call wraps its completion with postedOnce() and
 * queues a run and an abandon that share it. The run chains reads, adds and deletes through State,
 * then completes and calls next() to start the following operation. WebKit's callbacks hold State
 * weakly, so destroying the store ends every chain, and the destructor abandons what was running
 * or waiting. Completions therefore arrive from the main loop and never inside the call that
 * asked.
 */
#include "platform/linux/webkit/webkit_gtk_cookie_store.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "platform/linux/glib/async_ready.h"
#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"

namespace harmonova {
namespace {

using Cookies = std::vector<HttpCookie>;
using SoupCookiePtr = GOwned<SoupCookie, soup_cookie_free>;

// Frees the cookies as well as the list nodes.
void freeCookieList(GList* list) { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
using CookieList = GOwned<GList, freeCookieList>;

HttpCookie fromSoup(SoupCookie* soup) {
  HttpCookie cookie;
  cookie.name = soup_cookie_get_name(soup);
  cookie.value = soup_cookie_get_value(soup);
  cookie.domain = soup_cookie_get_domain(soup);
  cookie.path = soup_cookie_get_path(soup);
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.httpOnly = soup_cookie_get_http_only(soup);
  switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_NONE:
      cookie.sameSite = HttpCookie::SameSite::none;
      break;
    case SOUP_SAME_SITE_POLICY_LAX:
      cookie.sameSite = HttpCookie::SameSite::lax;
      break;
    case SOUP_SAME_SITE_POLICY_STRICT:
      cookie.sameSite = HttpCookie::SameSite::strict;
      break;
  }
  // Milliseconds since the epoch: 1 s and 500000 µs give 1 * 1000 + 500000 / 1000 = 1500. Without
  // an expiry date the field stays empty, which expired() reads as never expiring.
  if (GDateTime* expires = soup_cookie_get_expires(soup))
    cookie.expires = g_date_time_to_unix(expires) * 1000 + g_date_time_get_microsecond(expires) / 1000;
  return cookie;
}

// The inverse of fromSoup(). The max-age of -1 makes a session cookie, and it stays one unless an
// expiry is set below.
SoupCookiePtr toSoup(const HttpCookie& cookie) {
  SoupCookiePtr soup(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                     cookie.path.c_str(), -1));
  soup_cookie_set_secure(soup.get(), cookie.secure);
  soup_cookie_set_http_only(soup.get(), cookie.httpOnly);
  switch (cookie.sameSite) {
    case HttpCookie::SameSite::none:
      soup_cookie_set_same_site_policy(soup.get(), SOUP_SAME_SITE_POLICY_NONE);
      break;
    case HttpCookie::SameSite::lax:
      soup_cookie_set_same_site_policy(soup.get(), SOUP_SAME_SITE_POLICY_LAX);
      break;
    case HttpCookie::SameSite::strict:
      soup_cookie_set_same_site_policy(soup.get(), SOUP_SAME_SITE_POLICY_STRICT);
      break;
  }
  // Split because GDateTime is built from whole seconds: 1500 ms becomes second 1 plus 500 ms
  // added as a time span, so fromSoup() reads 1500 back.
  if (cookie.expires) {
    g_autoptr(GDateTime) seconds = g_date_time_new_from_unix_utc(*cookie.expires / 1000);
    g_autoptr(GDateTime) expires = g_date_time_add(seconds, (*cookie.expires % 1000) * G_TIME_SPAN_MILLISECOND);
    soup_cookie_set_expires(soup.get(), expires);
  }
  return soup;
}

std::int64_t nowMs() { return g_get_real_time() / 1000; }

// The expiry moment itself counts as expired.
bool expired(const HttpCookie& cookie) { return cookie.expires && *cookie.expires <= nowMs(); }

// What makes one cookie replace another: name and path compare exactly, the domain without regard
// to ASCII case. The value is left out, unlike in sameCookie().
bool sameIdentity(const HttpCookie& a, const HttpCookie& b) {
  return a.name == b.name && a.path == b.path && equalsIgnoringAsciiCase(a.domain, b.domain);
}

bool sameCookie(const HttpCookie& a, const HttpCookie& b) { return sameIdentity(a, b) && a.value == b.value; }

// `done`, posted to `loop` at the first call and never again: an
// operation's completion is shared by its run and its abandon, so it is
// called once whichever happens first.
template <typename... Args>
std::function<void(Args...)> postedOnce(MainLoop& loop, std::function<void(Args...)> done) {
  // Shared, because std::function copies its target: every copy of the returned function must see
  // that one of them has already fired. An empty `done` posts nothing.
  auto once = std::make_shared<std::function<void(Args...)>>(std::move(done));
  return [&loop, once](Args... args) {
    if (!*once) return;
    loop.post([fn = std::move(*once), ... args = std::move(args)]() mutable { fn(std::move(args)...); });
    *once = nullptr;
  };
}

}  // namespace

// Must be owned by a shared_ptr, since the callbacks take weak_from_this(). The manager and the
// cancellable are shared by all operations.
struct WebKitGtkCookieStore::State : std::enable_shared_from_this<State> {
  explicit State(MainLoop& l) : loop(l) {}
  MainLoop& loop;
  GRef<WebKitCookieManager> manager;
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  // One operation runs at a time; each calls next() when it is done.
  struct Operation {
    std::function<void()> run;
    // Completes the operation without running it (the store went away).
    std::function<void()> abandon;
  };
  std::deque<Operation> queue;
  // Set from the start of an operation until its next(); its abandon stays here meanwhile, for the
  // destructor.
  std::optional<Operation> current;

  void enqueue(std::function<void()> run, std::function<void()> abandon) {
    queue.push_back({std::move(run), std::move(abandon)});
    if (!current) next();
  }

  // Each run has to reach this exactly once when it finishes, or the queue stalls.
  void next() {
    current.reset();
    if (queue.empty()) return;
    current = std::move(queue.front());
    queue.pop_front();
    // Moved out first: should the run finish at once, the nested next() resets `current` and would
    // destroy the function while it executes.
    std::function<void()> run = std::move(current->run);
    run();
  }

  // Every stored cookie. `then` runs on the main loop, and not at all when the
  // store went away meanwhile.
  void readAll(std::function<void(State*, Cookies)> then) {
    AsyncReady ready = asyncReady([state = weak_from_this(), then = std::move(then)](GObject* source,
                                                                                      GAsyncResult* result) {
      // Taken before the store is checked, so the list is freed even when the store is gone. No
      // error is collected: a read that yields no list looks like an empty store.
      const CookieList list(
          webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
      Cookies cookies;
      for (GList* item = list.get(); item; item = item->next) {
        HttpCookie cookie = fromSoup(static_cast<SoupCookie*>(item->data));
        if (!expired(cookie)) cookies.push_back(std::move(cookie));
      }
      // The locked pointer keeps State alive for as long as `then` runs.
      if (auto alive = state.lock()) then(alive.get(), std::move(cookies));
    });
    webkit_cookie_manager_get_all_cookies(manager.get(), cancellable.get(), ready.callback, ready.data);
  }

  // Shared by add and delete, which differ only in the start and finish functions. The outcome is
  // dropped, so `then` runs after a failure too; callers that need to know must read again.
  template <typename Finish>
  void call(void (*start)(WebKitCookieManager*, SoupCookie*, GCancellable*, GAsyncReadyCallback, gpointer),
            Finish finish, const HttpCookie& cookie, std::function<void(State*)> then) {
    AsyncReady ready = asyncReady([state = weak_from_this(), finish, then = std::move(then)](GObject* source,
                                                                                              GAsyncResult* result) {
      finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
      if (auto alive = state.lock()) then(alive.get());
    });
    start(manager.get(), toSoup(cookie).get(), cancellable.get(), ready.callback, ready.data);
  }

  void add(const HttpCookie& cookie, std::function<void(State*)> then) {
    call(webkit_cookie_manager_add_cookie, webkit_cookie_manager_add_cookie_finish, cookie, std::move(then));
  }

  void remove(const HttpCookie& cookie, std::function<void(State*)> then) {
    call(webkit_cookie_manager_delete_cookie, webkit_cookie_manager_delete_cookie_finish, cookie, std::move(then));
  }

  // Deletes the stored cookie with the identity of `cookie`, whatever its
  // value, then `then` once a read no longer lists it.
  void removeStored(HttpCookie cookie, std::function<void(State*)> then, int attempts = 3) {
    // With 3 attempts there are at most three deletes and four reads; the last read, at 0, goes on
    // to `then` even if the cookie is still listed.
    readAll([cookie = std::move(cookie), then = std::move(then), attempts](State* state, Cookies cookies) mutable {
      for (const HttpCookie& stored : cookies) {
        if (!sameIdentity(stored, cookie)) continue;
        if (attempts == 0) break;
        // Exactly as stored: WebKit matches the value too.
        state->remove(stored, [cookie = std::move(cookie), then = std::move(then), attempts](State* s) mutable {
          s->removeStored(std::move(cookie), std::move(then), attempts - 1);
        });
        // `cookie` and `then` have been moved away, so the loop must stop here. Another match is
        // left to the next round.
        return;
      }
      then(state);
    });
  }

  // Deletes `cookie` only while the store holds it with its value, then
  // `then(removed)`: whether it was there and a read no longer lists it.
  // WebKit deletes only a cookie of that value, so one the page set in its
  // place since the first read stays; it reports nothing, hence the reads.
  void removeExactly(HttpCookie cookie, std::function<void(State*, bool)> then) {
    readAll([cookie = std::move(cookie), then = std::move(then)](State* state, Cookies cookies) mutable {
      const auto stored =
          std::find_if(cookies.begin(), cookies.end(), [&](const HttpCookie& c) { return sameCookie(c, cookie); });
      if (stored == cookies.end()) return then(state, false);
      // As stored: its domain as the store writes it.
      state->remove(*stored, [cookie = *stored, then = std::move(then)](State* s) mutable {
        s->readAll([cookie = std::move(cookie), then = std::move(then)](State* s2, Cookies after) {
          // Compares the value too: if a=1 was deleted and the page has set a=2 since, the answer
          // is still true.
          then(s2, std::none_of(after.begin(), after.end(), [&](const HttpCookie& c) { return sameCookie(c, cookie); }));
        });
      });
    });
  }
};

WebKitGtkCookieStore::WebKitGtkCookieStore(MainLoop& loop, WebKitNetworkSession* session)
    : state_(std::make_shared<State>(loop)) {
  state_->manager = GRef<WebKitCookieManager>::retain(webkit_network_session_get_cookie_manager(session));
}

// Abandons in request order, so the posted completions keep it. They run after the store is gone,
// with no cookies or with false.
WebKitGtkCookieStore::~WebKitGtkCookieStore() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->current) state_->current->abandon();
  for (State::Operation& operation : state_->queue) operation.abandon();
  state_->queue.clear();
}

void WebKitGtkCookieStore::allCookies(std::function<void(Cookies)> done) {
  auto finish = postedOnce(state_->loop, std::move(done));
  // A raw pointer, because State owns the queue holding this function and a shared one would form
  // a cycle.
  state_->enqueue(
      [state = state_.get(), finish] {
        state->readAll([finish](State* s, Cookies cookies) {
          finish(std::move(cookies));
          s->next();
        });
      },
      [finish] { finish({}); });
}

// `done` says only that the attempt is over, not that the cookie was stored. Expiry is judged when
// the operation runs, as it may have waited in the queue.
void WebKitGtkCookieStore::setCookie(HttpCookie cookie, std::function<void()> done) {
  auto finish = postedOnce(state_->loop, std::move(done));
  state_->enqueue(
      [state = state_.get(), cookie = std::move(cookie), finish]() mutable {
        auto then = [finish](State* s) {
          finish();
          s->next();
        };
        // An expired cookie only takes the one it would replace away.
        if (expired(cookie))
          state->removeStored(std::move(cookie), then);
        else
          state->add(cookie, then);
      },
      finish);
}

// Needs the value to match as well; with another value stored, nothing is deleted and `done` gets
// false.
void WebKitGtkCookieStore::deleteCookie(HttpCookie cookie, std::function<void(bool removed)> done) {
  auto finish = postedOnce(state_->loop, std::move(done));
  state_->enqueue(
      [state = state_.get(), cookie = std::move(cookie), finish]() mutable {
        state->removeExactly(std::move(cookie), [finish](State* s, bool removed) {
          finish(removed);
          s->next();
        });
      },
      [finish] { finish(false); });
}

}  // namespace harmonova
