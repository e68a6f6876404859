// GWeakPtr<T>: a pointer to a GObject that becomes null when the object is
// disposed; it holds no reference.
//
//   GWeakPtr<GtkWindow> window_{window};
//   if (GtkWindow* w = window_.get()) gtk_window_present(w);
//
// GLib's weak pointer (g_object_add_weak_pointer), taken back when the
// handle goes or points elsewhere. It neither moves nor copies: GLib writes
// to its address. Main loop only, as the object it watches; where other
// threads may drop the object, use GWeakRef.
#pragma once

#include <glib-object.h>

namespace harmonova {

template <class T>
class GWeakPtr {
 public:
  GWeakPtr() = default;
  explicit GWeakPtr(T* object) noexcept { reset(object); }
  GWeakPtr(const GWeakPtr&) = delete;
  GWeakPtr& operator=(const GWeakPtr&) = delete;
  ~GWeakPtr() { reset(); }

  // The object, or null once it is disposed.
  [[nodiscard]] T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Watches `object` (null: nothing) from now on.
  void reset(T* object = nullptr) noexcept {
    if (object_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(object_), slot());
    object_ = object;
    if (object_ != nullptr) g_object_add_weak_pointer(G_OBJECT(object_), slot());
  }

 private:
  gpointer* slot() noexcept { return reinterpret_cast<gpointer*>(&object_); }
  T* object_ = nullptr;
};

}  // namespace harmonova
