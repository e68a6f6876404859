// GWeak<T>: a weak reference to a GObject (GWeakRef): it never keeps the
// object alive, and get() says whether the object still lives by handing out
// a strong reference for as long as the caller uses it.
//
//   GWeak<WebKitFrame> frame(borrowed);
//   ...
//   if (const GRef<WebKitFrame> alive = frame.get()) use(alive.get());
//   frame.reset(other);   // watches another object (null: none) from now on
//
// Neither copied nor moved: GLib knows the reference by its address. Any
// thread (GWeakRef is thread-safe), though get() from another thread than the
// object's own is seldom safe to use.
#pragma once

#include <glib-object.h>

#include "platform/linux/glib/g_ref.h"

namespace harmonova {

template <class T>
class GWeak {
 public:
  GWeak() noexcept : GWeak(nullptr) {}
  explicit GWeak(T* object) noexcept { g_weak_ref_init(&ref_, object); }
  ~GWeak() { g_weak_ref_clear(&ref_); }
  GWeak(const GWeak&) = delete;
  GWeak& operator=(const GWeak&) = delete;

  // A strong reference while the object lives; null once it was finalised.
  [[nodiscard]] GRef<T> get() const noexcept { return GRef<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }
  // Watches `object` (null: nothing) from now on.
  void reset(T* object = nullptr) noexcept { g_weak_ref_set(&ref_, object); }

 private:
  mutable GWeakRef ref_;
};

}  // namespace harmonova
