// FakeAudioSession: the audio session for tests: scripted failures, recorded
// calls, and interruptions and route changes sent by the test.
//
// Calls are recorded in calls(): "category", "active true", "active false",
// "active false notify" (with notifyOthersOnDeactivation). A failing call is
// recorded too.
//
// Protocol check (a test failure): activating right after a category call
// that failed (the category must be tried, and succeed, first).
//
// Test thread only; the loop must outlive the session.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_session.h"
#include "runtime/callback_list.h"
#include "runtime/main_loop.h"

namespace harmonova::testing {

class FakeAudioSession final : public AudioSession {
 public:
  explicit FakeAudioSession(MainLoop& loop) : loop_(loop) {}

  void setPlaybackCategory() override {
    calls_.push_back("category");
    categoryFailed_ = static_cast<bool>(categoryError_);
    if (categoryError_) std::rethrow_exception(categoryError_);
  }

  void setActive(bool active, bool notifyOthersOnDeactivation) override {
    calls_.push_back(std::string("active ") + (active ? "true" : "false") +
                     (notifyOthersOnDeactivation ? " notify" : ""));
    if (active && categoryFailed_) ADD_FAILURE() << "activated after the category failed";
    if (activationError_) std::rethrow_exception(activationError_);
    active_ = active;
  }

  Subscription observeInterruptions(std::function<void(AudioSessionInterruption)> interrupted) override {
    return interruptions_.add(std::move(interrupted));
  }

  Subscription observeRouteChanges(std::function<void(AudioRouteChangeReason)> changed) override {
    return routeChanges_.add(std::move(changed));
  }

  // Test controls. A null error lets the call succeed again.
  void failCategory(std::exception_ptr error) { categoryError_ = std::move(error); }
  void failActivation(std::exception_ptr error) { activationError_ = std::move(error); }
  // Tells the observers on a later turn.
  void interrupt(AudioSessionInterruption interruption) { interruptions_.postNotify(loop_, interruption); }
  void changeRoute(AudioRouteChangeReason reason) { routeChanges_.postNotify(loop_, reason); }

  [[nodiscard]] bool active() const noexcept { return active_; }
  [[nodiscard]] const std::vector<std::string>& calls() const noexcept { return calls_; }
  void clearCalls() { calls_.clear(); }

 private:
  MainLoop& loop_;
  std::exception_ptr categoryError_;
  std::exception_ptr activationError_;
  bool categoryFailed_ = false;
  bool active_ = false;
  CallbackList<AudioSessionInterruption> interruptions_;
  CallbackList<AudioRouteChangeReason> routeChanges_;
  std::vector<std::string> calls_;
};

}  // namespace harmonova::testing
