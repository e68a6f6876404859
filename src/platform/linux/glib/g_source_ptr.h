// GSourcePtr: owns one GSource that is (or will be) attached to a main
// context. When the handle goes the source is destroyed, so it never
// dispatches again and its callback's data is released, and then unreferenced.
//
//   GSourcePtr watch(gst_bus_create_watch(bus.get()));
//   g_source_set_callback(watch.get(), G_SOURCE_FUNC(&Item::onBusMessage), this, nullptr);
//   g_source_attach(watch.get(), nullptr);
//
// In place of a source id and g_source_remove(). Reset it on the thread that
// runs the source's context, so no dispatch is running meanwhile.
#pragma once

#include <glib.h>

#include "platform/linux/glib/g_owned.h"

namespace harmonova {

namespace glib_internal {

inline void destroySource(GSource* source) noexcept {
  g_source_destroy(source);
  g_source_unref(source);
}

}  // namespace glib_internal

using GSourcePtr = GOwned<GSource, glib_internal::destroySource>;

}  // namespace harmonova
