#include "platform/linux/gtk/gtk_application_state.h"

#include <gtk/gtk.h>

#include "runtime/callback_list.h"

namespace harmonova {

struct GtkApplicationState::State {
  MainLoop& loop;
  GtkWindow* window = nullptr;  // a weak pointer: null once the window is finalised
  GdkSurface* surface = nullptr;
  gulong surfaceHandler = 0;
  std::vector<gulong> windowHandlers;
  ApplicationPhase seen = ApplicationPhase::background;
  CallbackList<ApplicationPhase> observers;

  explicit State(MainLoop& l) : loop(l) {}

  ApplicationPhase phase() const {
    if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return ApplicationPhase::background;
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return ApplicationPhase::inactive;
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(window));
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
    if (now == seen) return;
    seen = now;
    observers.postNotify(loop, now);
  }

  void followSurface() {
    dropSurface();
    if (window == nullptr) return;
    surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface == nullptr) return;
    g_object_add_weak_pointer(G_OBJECT(surface), reinterpret_cast<gpointer*>(&surface));
    surfaceHandler = g_signal_connect_swapped(surface, "notify::state", G_CALLBACK(+[](State* s) { s->changed(); }), this);
  }

  void dropSurface() {
    if (surface == nullptr) return;
    g_signal_handler_disconnect(surface, surfaceHandler);
    g_object_remove_weak_pointer(G_OBJECT(surface), reinterpret_cast<gpointer*>(&surface));
    surface = nullptr;
  }
};

GtkApplicationState::GtkApplicationState(MainLoop& loop, GtkWindow* window) : state_(std::make_shared<State>(loop)) {
  State& s = *state_;
  if (window == nullptr) return;
  s.window = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&s.window));
  auto changed = +[](GObject*, GParamSpec*, State* st) { st->changed(); };
  auto mapped = +[](GtkWidget*, State* st) { st->changed(); };
  auto realized = +[](GtkWidget*, State* st) {
    st->followSurface();
    st->changed();
  };
  auto unrealized = +[](GtkWidget*, State* st) {
    st->dropSurface();
    st->changed();
  };
  s.windowHandlers = {
      g_signal_connect(window, "notify::visible", G_CALLBACK(changed), &s),
      g_signal_connect(window, "map", G_CALLBACK(mapped), &s),
      g_signal_connect(window, "unmap", G_CALLBACK(mapped), &s),
      g_signal_connect(window, "realize", G_CALLBACK(realized), &s),
      g_signal_connect(window, "unrealize", G_CALLBACK(unrealized), &s),
      g_signal_connect(window, "destroy", G_CALLBACK(mapped), &s),
  };
  if (gtk_widget_get_realized(GTK_WIDGET(window))) s.followSurface();
  s.seen = s.phase();
}

GtkApplicationState::~GtkApplicationState() {
  State& s = *state_;
  s.dropSurface();
  if (s.window != nullptr) {
    for (gulong handler : s.windowHandlers) g_signal_handler_disconnect(s.window, handler);
    g_object_remove_weak_pointer(G_OBJECT(s.window), reinterpret_cast<gpointer*>(&s.window));
  }
}

ApplicationPhase GtkApplicationState::phase() const { return state_->phase(); }

Subscription GtkApplicationState::observePhase(std::function<void(ApplicationPhase)> observer) {
  return state_->observers.add(std::move(observer));
}

}  // namespace harmonova
