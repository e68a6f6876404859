#include "platform/linux/glib/g_weak_ptr.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/glib/g_ref.h"

namespace harmonova {
namespace {

TEST(GWeakPtr, BecomesNullWhenTheObjectGoes) {
  GRef<GObject> object = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GWeakPtr<GObject> weak(object.get());
  EXPECT_EQ(weak.get(), object.get());
  object.reset();
  EXPECT_EQ(weak.get(), nullptr);
  EXPECT_FALSE(weak);
}

// Under AddressSanitizer a weak pointer left registered shows as a write to
// freed memory when the object goes.
TEST(GWeakPtr, TakesItsRegistrationBackWhenItGoesOrPointsElsewhere) {
  GRef<GObject> first = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GRef<GObject> second = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  auto weak = std::make_unique<GWeakPtr<GObject>>(first.get());
  weak->reset(second.get());
  first.reset();
  EXPECT_EQ(weak->get(), second.get());  // the first object's end is no concern of it now
  weak.reset();
  second.reset();
}

}  // namespace
}  // namespace harmonova
