/*
 * Follows references through GRef's adopt, copy, move, retain and release. A weak notification on
 * each object adds to a Finalised counter, which shows at which step the last reference went.
 */
#include "platform/linux/glib/g_ref.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "platform/linux/gstreamer/gstreamer_init.h"

namespace harmonova {
namespace {

// Counts finalisations through a weak reference, so a leaked or doubly
// released object shows.
struct Finalised {
  int count = 0;
  static void notify(gpointer data, GObject*) { ++static_cast<Finalised*>(data)->count; }
};

TEST(GRef, AdoptSinksAFloatingObjectAndTheLastHandleFinalisesIt) {
  ensureGStreamer();
  // Declared outside the scope below because the notification writes to it while the handles are
  // being destroyed.
  Finalised finalised;
  {
    GRef<GstElement> element = GRef<GstElement>::adopt(gst_element_factory_make("fakesink", nullptr));
    ASSERT_TRUE(element);
    EXPECT_FALSE(g_object_is_floating(element.get()));
    g_object_weak_ref(G_OBJECT(element.get()), &Finalised::notify, &finalised);
    // The copy raises the count from 1 to 2; the move on the next line transfers a reference and
    // leaves it at 2.
    GRef<GstElement> copy = element;
    GRef<GstElement> moved = std::move(element);
    EXPECT_FALSE(element);
    EXPECT_EQ(moved, copy);
    moved.reset();
    EXPECT_EQ(finalised.count, 0);  // the copy still holds it
  }
  EXPECT_EQ(finalised.count, 1);
}

TEST(GRef, RetainAddsAReferenceAndReleaseHandsItBack) {
  Finalised finalised;
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(object, &Finalised::notify, &finalised);
  {
    GRef<GObject> borrowed = GRef<GObject>::retain(object);
    EXPECT_EQ(object->ref_count, 2u);
  }
  EXPECT_EQ(object->ref_count, 1u);
  // This takes over the reference from g_object_new(), so the count stays 1 and release() must not
  // drop it.
  GRef<GObject> owner = GRef<GObject>::adopt(object);
  GObject* released = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_EQ(finalised.count, 0);
  GRef<GObject>::adopt(released).reset();
  EXPECT_EQ(finalised.count, 1);
}

}  // namespace
}  // namespace harmonova
