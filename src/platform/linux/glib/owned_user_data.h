// ownedUserData(object): the user data and the GDestroyNotify for a GLib call
// that keeps a C++ object until it calls the notify (g_object_set_data_full,
// g_idle_add_full, jsc_value_new_function_variadic, ...). The object is owned
// by the call from then on and destroyed exactly when GLib says.
//
//   const OwnedUserData frames = ownedUserData(std::make_unique<PageFrames>());
//   g_object_set_data_full(G_OBJECT(page), "frames", frames.data, frames.destroy);
//
// Pass the pair to exactly one call (a pair never handed over leaks its
// object). Any thread.
#pragma once

#include <glib.h>

#include <memory>

namespace harmonova {

struct OwnedUserData {
  gpointer data;
  GDestroyNotify destroy;
};

template <class T>
[[nodiscard]] OwnedUserData ownedUserData(std::unique_ptr<T> object) noexcept {
  return OwnedUserData{object.release(), [](gpointer data) { const std::unique_ptr<T> owned(static_cast<T*>(data)); }};
}

}  // namespace harmonova
