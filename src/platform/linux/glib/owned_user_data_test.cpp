/*
 * Checks that an object handed to GLib as user data lives until GLib calls the destroy notify.
 */
#include "platform/linux/glib/owned_user_data.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/glib/g_ref.h"

namespace harmonova {
namespace {

TEST(OwnedUserData, GLibDestroysTheObjectWhenItLetsGo) {
  auto counted = std::make_shared<int>(0);
  std::weak_ptr<int> watch = counted;
  // Moving the shared pointer leaves the heap object as sole strong owner, so watch expires only
  // when that object is deleted.
  auto held = std::make_unique<std::shared_ptr<int>>(std::move(counted));
  const std::shared_ptr<int>* raw = held.get();
  const OwnedUserData owned = ownedUserData(std::move(held));
  EXPECT_EQ(owned.data, raw);
  GRef<GObject> object = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  g_object_set_data_full(object.get(), "held", owned.data, owned.destroy);
  EXPECT_FALSE(watch.expired());
  object.reset();  // finalising the object drops its data
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace harmonova
