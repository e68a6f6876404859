/*
 * Starts GStreamer and checks that each of our two elements can be made by name and has a debug
 * category of the same name, the handle GST_DEBUG filters on.
 */
#include "platform/linux/gstreamer/gstreamer_init.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string_view>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"
#include "platform/linux/gstreamer/gstreamer_varispeed_element.h"

namespace harmonova {
namespace {

bool hasDebugCategory(std::string_view name) {
  const GOwned<GSList, g_slist_free> categories(gst_debug_get_all_categories());
  for (GSList* at = categories.get(); at != nullptr; at = at->next) {
    // The categories belong to GStreamer: the owner above frees the list's cells alone, so the
    // names stay valid while they are compared.
    if (name == gst_debug_category_get_name(static_cast<GstDebugCategory*>(at->data))) return true;
  }
  return false;
}

// GST_DEBUG=harmonovatap:6,harmonovavarispeed:6 then shows what our elements do.
TEST(EnsureGStreamer, RegistersOurElementsEachWithADebugCategoryOfItsName) {
  ensureGStreamer();
  for (const char* name : {kTapFilterElementName, kVarispeedElementName}) {
    EXPECT_TRUE(GRef<GstElement>::adopt(gst_element_factory_make(name, nullptr))) << name;
    EXPECT_TRUE(hasDebugCategory(name)) << name;
  }
}

}  // namespace
}  // namespace harmonova
