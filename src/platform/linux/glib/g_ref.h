// GRef<T>: owns one reference to a GObject (a GtkWidget, a GstElement, a
// WebKitWebView, any type whose instances are GObjects), released when the
// handle goes.
//
//   GRef<GstElement> sink = GRef<GstElement>::adopt(gst_element_factory_make("fakesink", nullptr));
//   GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
//   GRef<GdkTexture> kept = GRef<GdkTexture>::retain(texture);   // borrowed: add a reference
//
// adopt() takes a reference the caller already owns (a "transfer full" result);
// a floating reference is sunk, so an adopted new GtkWidget or GstElement is
// owned the same way as any other object. retain() adds a reference to a
// borrowed ("transfer none") pointer. Move-only; any thread that may touch the
// object.
#pragma once

#include <glib-object.h>

#include <utility>

namespace harmonova {

template <class T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  [[nodiscard]] static GRef adopt(T* object) noexcept {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return GRef(object);
  }
  [[nodiscard]] static GRef retain(T* object) noexcept {
    if (object) g_object_ref_sink(object);
    return GRef(object);
  }

  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GRef(const GRef& other) noexcept : GRef(retain(other.object_)) {}
  GRef& operator=(const GRef& other) noexcept {
    if (this != &other) *this = retain(other.object_);
    return *this;
  }
  ~GRef() { reset(); }

  [[nodiscard]] T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Gives the reference to the caller (for a "transfer full" argument).
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }
  // Drops the reference held, then owns `object` (already owned by the caller).
  void reset(T* object = nullptr) noexcept {
    if (T* old = std::exchange(object_, object)) g_object_unref(old);
  }

  friend bool operator==(const GRef& a, const GRef& b) noexcept { return a.object_ == b.object_; }

 private:
  explicit GRef(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace harmonova
