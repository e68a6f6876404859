// asyncReady(fn): the callback and user data for a GIO-style asynchronous call
// (`..._async(..., GAsyncReadyCallback, gpointer)`), owning `fn` until it runs.
//
//   auto ready = asyncReady([this, alive = weak_.handle()](GObject* source, GAsyncResult* result) {
//     GErrorPtr error;
//     GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, outParam(error));
//     if (alive) deliver(cookies, error.get());
//   });
//   webkit_cookie_manager_get_all_cookies(manager, nullptr, ready.callback, ready.data);
//
// GIO calls the callback exactly once for every started call, also when the
// call fails or is cancelled; `fn` is destroyed right after it ran. Pass the
// pair to exactly one call. The callback runs on the thread-default main
// context of the thread that started the call.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace harmonova {

struct AsyncReady {
  GAsyncReadyCallback callback;
  gpointer data;
};

template <class Fn>
[[nodiscard]] AsyncReady asyncReady(Fn fn) {
  auto owned = std::make_unique<Fn>(std::move(fn));
  return AsyncReady{[](GObject* source, GAsyncResult* result, gpointer data) {
                      const std::unique_ptr<Fn> run(static_cast<Fn*>(data));
                      (*run)(source, result);
                    },
                    owned.release()};
}

}  // namespace harmonova
