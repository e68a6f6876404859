/*
 * Works out the application phase from the window's current visibility, mapping and minimised
 * state, and posts each change to the observers. Signals of the window and of its surface all lead
 * to changed(), which asks phase() again and compares the answer with the last one seen. The
 * surface exists only while the window is realized, so its connection is made on realize and
 * dropped on unrealize.
 */
#include "platform/linux/gtk/gtk_application_state.h"

#include <gtk/gtk.h>

#include "platform/linux/glib/g_weak.h"
#include "platform/linux/glib/signal_connections.h"
#include "runtime/callback_list.h"

namespace harmonova {

struct GtkApplicationState::State {
  MainLoop& loop;
  GWeak<GtkWindow> window;  // null once the window is gone
  GWeak<GdkSurface> surface;
  SignalConnections windowSignals;
  SignalConnections surfaceSignals;
  ApplicationPhase seen = ApplicationPhase::background;
  CallbackList<ApplicationPhase> observers;

  explicit State(MainLoop& l) : loop(l) {}

  // The first check that fits decides. A visible window that is not mapped is inactive before its
  // surface is looked at; a mapped one counts as background only when its toplevel surface has the
  // minimised bit set.
  ApplicationPhase phase() const {
    const GRef<GtkWindow> kept = window.get();
    GtkWindow* w = kept.get();
    if (w == nullptr || !gtk_widget_get_visible(GTK_WIDGET(w))) return ApplicationPhase::background;
    if (!gtk_widget_get_mapped(GTK_WIDGET(w))) return ApplicationPhase::inactive;
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w));
    if (s != nullptr && GDK_IS_TOPLEVEL(s) &&
        (gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0) {
      return ApplicationPhase::background;
    }
    return ApplicationPhase::active;
  }

  // Something about the window changed: when the phase differs from the one
  // last seen, the observers hear of the new one on a later turn.
  void changed() {
    const ApplicationPhase now = phase();
    // One step can raise several signals. Showing a hidden window may give inactive on
    // notify::visible and active on map; a further signal that still finds active ends here.
    if (now == seen) return;
    // Updated at once, though observers hear later, so two changes in one turn are each compared
    // with the one before and both are posted.
    seen = now;
    observers.postNotify(loop, now);
  }

  void followSurface() {
    // Dropping first leaves one connection, not two, when this runs again for a new surface.
    dropSurface();
    const GRef<GtkWindow> w = window.get();
    if (!w) return;
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w.get()));
    surface.reset(s);
    if (s == nullptr) return;
    surfaceSignals.add<void, GObject*, GParamSpec*>(s, "notify::state",
                                                    [this](GObject*, GParamSpec*) { changed(); });
  }

  void dropSurface() {
    surfaceSignals.clear();
    surface.reset();
  }
};

GtkApplicationState::GtkApplicationState(MainLoop& loop, GtkWindow* window) : state_(std::make_shared<State>(loop)) {
  State& s = *state_;
  if (window == nullptr) return;
  s.window.reset(window);
  // The handlers refer to the State on the heap, which also owns their connections.
  auto changed = [&s](GtkWidget*) { s.changed(); };
  s.windowSignals.add<void, GObject*, GParamSpec*>(window, "notify::visible",
                                                   [&s](GObject*, GParamSpec*) { s.changed(); });
  s.windowSignals.add<void, GtkWidget*>(window, "map", changed);
  s.windowSignals.add<void, GtkWidget*>(window, "unmap", changed);
  s.windowSignals.add<void, GtkWidget*>(window, "realize", [&s](GtkWidget*) {
    s.followSurface();
    s.changed();
  });
  s.windowSignals.add<void, GtkWidget*>(window, "unrealize", [&s](GtkWidget*) {
    s.dropSurface();
    s.changed();
  });
  s.windowSignals.add<void, GtkWidget*>(window, "destroy", changed);
  // A window realized earlier will not emit realize again now, so its surface is picked up here.
  if (gtk_widget_get_realized(GTK_WIDGET(window))) s.followSurface();
  // The starting phase counts as seen, so observers hear only what differs from it.
  s.seen = s.phase();
}

// The state's signal connections and weak pointers end with it.
GtkApplicationState::~GtkApplicationState() = default;

ApplicationPhase GtkApplicationState::phase() const { return state_->phase(); }

Subscription GtkApplicationState::observePhase(std::function<void(ApplicationPhase)> observer) {
  return state_->observers.add(std::move(observer));
}

}  // namespace harmonova
