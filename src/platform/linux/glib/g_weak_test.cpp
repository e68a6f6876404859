/*
 * Checks that GWeak lends a strong reference only while its object lives, and that reset() moves
 * the watch to another object.
 */
#include "platform/linux/glib/g_weak.h"

#include <gtest/gtest.h>

namespace harmonova {
namespace {

TEST(GWeak, HandsOutTheObjectWhileItLivesAndNeverKeepsItAlive) {
  GRef<GObject> object = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  const GWeak<GObject> weak(object.get());
  {
    // The scope ends this loan, taking the count from 2 back to 1; otherwise the reset below would
    // not finalise the object.
    const GRef<GObject> alive = weak.get();
    EXPECT_EQ(alive.get(), object.get());
    EXPECT_EQ(object->ref_count, 2u);  // the caller's strong reference, for now
  }
  EXPECT_EQ(object->ref_count, 1u);
  object.reset();
  EXPECT_FALSE(weak.get());
  // Watching nothing gives the same null as a finalised object.
  const GWeak<GObject> none;
  EXPECT_FALSE(none.get());
}

TEST(GWeak, ResetWatchesAnotherObject) {
  GRef<GObject> first = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GRef<GObject> second = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GWeak<GObject> weak(first.get());
  weak.reset(second.get());
  first.reset();
  EXPECT_EQ(weak.get(), second);  // the first object's end is no concern of it now
  second.reset();
  EXPECT_FALSE(weak.get());
}

}  // namespace
}  // namespace harmonova
