// AcceleratedLoop: a MainLoop over another whose time runs `factor` times as
// fast: every delay is divided by it and uptime multiplied by it. End-to-end
// tests on the real GLib loop use it to run the program's long waits (the load
// watchdog, the login's polling) in a fraction of the time, with no change to
// the code that waits.
//
//   GLibMainLoop glib;
//   testing::AcceleratedLoop loop(glib, 50);   // 25 s pass in half a second
#pragma once

#include <functional>
#include <utility>

#include "runtime/main_loop.h"

namespace harmonova::testing {

// Thread rules and ordering are the inner loop's. `inner` must outlive it.
class AcceleratedLoop final : public MainLoop {
 public:
  AcceleratedLoop(MainLoop& inner, int factor) : inner_(inner), factor_(factor) {}

  void post(std::function<void()> fn) override { inner_.post(std::move(fn)); }
  [[nodiscard]] TimerHandle schedule(Duration delay, std::function<void()> fn) override {
    return inner_.schedule(delay / factor_, std::move(fn));
  }
  [[nodiscard]] Duration uptime() const override { return inner_.uptime() * factor_; }

 private:
  MainLoop& inner_;
  const int factor_;
};

}  // namespace harmonova::testing
