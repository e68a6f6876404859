// SignalConnections: GObject signal handlers that are C++ callables, all
// disconnected when the owner goes, so no handler runs on a destroyed view.
//
//   connections_.add<void, GtkButton*>(button, "clicked", [this](GtkButton*) { retry(); });
//
// An instance that is finalised first takes its handlers with it. Main loop
// only.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/linux/glib/g_ref.h"

namespace harmonova {

class SignalConnections {
 public:
  SignalConnections() = default;
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;
  ~SignalConnections() { clear(); }

  // Connects `fn`, whose signature is the signal's without the user data.
  template <class R, class... Args>
  void add(gpointer instance, const char* signal, std::type_identity_t<std::function<R(Args...)>> fn) {
    using Fn = std::function<R(Args...)>;
    auto trampoline = +[](Args... args, gpointer data) -> R { return (*static_cast<Fn*>(data))(args...); };
    const gulong id = g_signal_connect_data(
        instance, signal, G_CALLBACK(trampoline), new Fn(std::move(fn)),
        [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
    auto entry = std::make_unique<Entry>();
    g_weak_ref_init(&entry->instance, instance);
    entry->id = id;
    entries_.push_back(std::move(entry));
  }

  // Disconnects every handler now.
  void clear() {
    for (auto& entry : entries_) {
      if (const GRef<GObject> instance = GRef<GObject>::adopt(G_OBJECT(g_weak_ref_get(&entry->instance)))) {
        g_signal_handler_disconnect(instance.get(), entry->id);
      }
      g_weak_ref_clear(&entry->instance);
    }
    entries_.clear();
  }

 private:
  struct Entry {
    GWeakRef instance;
    gulong id = 0;
  };
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace harmonova
