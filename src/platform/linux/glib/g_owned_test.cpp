/*
 * Checks that an out-parameter's new value replaces the held one, and that an asynchronous
 * callback frees its captures after running.
 */
#include "platform/linux/glib/g_owned.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/glib/async_ready.h"
#include "platform/linux/glib/g_ref.h"

namespace harmonova {
namespace {

TEST(GOwned, OutParamAdoptsWhatTheCallStoredAndDropsWhatWasHeld) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "old"));
  gchar* contents = nullptr;
  // The temporary from outParam() adopts the new error when this full expression ends, so the next
  // line can already read it.
  EXPECT_FALSE(g_file_get_contents("/nonexistent/harmonova", &contents, nullptr, outParam(error)));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  GCharPtr text(g_strdup_printf("%d", 42));
  EXPECT_EQ(std::string(text.get()), "42");
}

TEST(AsyncReady, RunsTheCallbackOnceAndDestroysIt) {
  auto kept = std::make_shared<int>(0);
  std::weak_ptr<int> watch = kept;
  int calls = 0;
  // The moved capture is now the only strong owner, so watch expires exactly when the callable is
  // destroyed.
  AsyncReady ready = asyncReady([kept = std::move(kept), &calls](GObject*, GAsyncResult*) { ++calls; });
  EXPECT_FALSE(watch.expired());
  GRef<GTask> task = GRef<GTask>::adopt(g_task_new(nullptr, nullptr, ready.callback, ready.data));
  g_task_return_boolean(task.get(), TRUE);
  // The pending return keeps its own reference to the task until the loop below delivers it.
  task.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace harmonova
