// GOwned<T, Release>: owns one GLib value that is not a GObject (a GLib string,
// a GError, a GStreamer message, caps or buffer, a GVariant...), released by
// `Release` when the handle goes. A std::unique_ptr underneath, so it moves,
// resets and compares as one.
//
//   GCharPtr text(g_strdup_printf("%d", n));
//   GErrorPtr error;
//   if (!g_file_get_contents(path, &data, &size, outParam(error))) log(error->message);
//   GOwned<GstMessage, gst_message_unref> message(gst_bus_pop(bus));
//
// In a function body GLib's own g_autoptr / g_autofree serve as well; this is
// for members, returned values and out-parameters. Move-only; any thread that
// may touch the value.
#pragma once

#include <glib.h>

#include <memory>

namespace harmonova {

namespace glib_internal {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* value) const noexcept {
    Release(value);
  }
};

// Lets a call store into a GOwned through a T** out-parameter: the value it
// stored is adopted when the full expression ends.
template <class Owner>
class OutParam {
 public:
  using Pointer = typename Owner::pointer;
  explicit OutParam(Owner& owner) noexcept : owner_(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { owner_.reset(value_); }
  operator Pointer*() noexcept { return &value_; }

 private:
  Owner& owner_;
  Pointer value_ = nullptr;
};

}  // namespace glib_internal

template <class T, auto Release>
using GOwned = std::unique_ptr<T, glib_internal::Releaser<Release>>;

using GCharPtr = GOwned<gchar, g_free>;
using GErrorPtr = GOwned<GError, g_error_free>;

// outParam(owner)
//
// For a call's T** out-parameter: what is held is dropped, and what the call
// stores there is owned by `owner` afterwards.
//   GErrorPtr error;  webkit_..._finish(source, result, outParam(error));
template <class T, class D>
[[nodiscard]] glib_internal::OutParam<std::unique_ptr<T, D>> outParam(std::unique_ptr<T, D>& owner) noexcept {
  owner.reset();
  return glib_internal::OutParam<std::unique_ptr<T, D>>(owner);
}

}  // namespace harmonova
