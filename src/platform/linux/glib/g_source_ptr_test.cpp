/*
 * Checks that letting go of a GSourcePtr both detaches its source and releases the callback's
 * data. Each test attaches a counting idle source to a private context, so sources on the default
 * context cannot disturb the result, and then iterates that context to see whether anything still
 * dispatches.
 */
#include "platform/linux/glib/g_source_ptr.h"

#include <gtest/gtest.h>

#include <memory>

namespace harmonova {
namespace {

struct Calls {
  int dispatched = 0;
  int released = 0;
};

// An idle source on a context of its own that counts its dispatches and the
// release of its data.
GSourcePtr countingIdle(GMainContext* context, Calls& calls) {
  GSourcePtr source(g_idle_source_new());
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        ++static_cast<Calls*>(data)->dispatched;
        // Continuing keeps the source attached after a dispatch. Removing it here would release
        // the data at once, and the later count could not be credited to reset().
        return G_SOURCE_CONTINUE;
      },
      &calls, [](gpointer data) { ++static_cast<Calls*>(data)->released; });
  // The context takes its own reference here, so unreferencing the handle alone would leave the
  // source attached; destroying it is what detaches it.
  g_source_attach(source.get(), context);
  return source;
}

TEST(GSourcePtr, ResetDetachesTheSourceAndReleasesItsData) {
  // Declared before the source, so the context is still there when the handle goes.
  const std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> context(g_main_context_new(),
                                                                               &g_main_context_unref);
  Calls calls;
  GSourcePtr source = countingIdle(context.get(), calls);
  g_main_context_iteration(context.get(), FALSE);
  EXPECT_EQ(calls.dispatched, 1);
  source.reset();
  EXPECT_EQ(calls.released, 1);
  // Nothing of it is left in the context.
  EXPECT_FALSE(g_main_context_iteration(context.get(), FALSE));
  EXPECT_EQ(calls.dispatched, 1);
}

TEST(GSourcePtr, AHandleThatGoesFirstLeavesNoSourceBehind) {
  const std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> context(g_main_context_new(),
                                                                               &g_main_context_unref);
  Calls calls;
  { GSourcePtr source = countingIdle(context.get(), calls); }
  EXPECT_EQ(calls.released, 1);
  EXPECT_FALSE(g_main_context_iteration(context.get(), FALSE));
  EXPECT_EQ(calls.dispatched, 0);
}

}  // namespace
}  // namespace harmonova
