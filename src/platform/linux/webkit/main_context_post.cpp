#include "platform/linux/webkit/main_context_post.h"

#include <glib.h>

namespace harmonova {

void postToMainContext(std::function<void()> fn) {
  using Fn = std::function<void()>;
  // Idle sources of one priority run in the order they were added.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace harmonova
