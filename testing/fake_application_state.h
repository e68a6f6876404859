// FakeApplicationState: an application phase the test sets by hand.
#pragma once

#include <functional>
#include <utility>

#include "platform/application_state.h"
#include "runtime/callback_list.h"
#include "runtime/main_loop.h"

namespace harmonova::testing {

// Active unless told otherwise. Observers are posted on the loop, as the
// platform's are. Test thread only.
class FakeApplicationState final : public ApplicationState {
 public:
  explicit FakeApplicationState(MainLoop& loop, ApplicationPhase phase = ApplicationPhase::active)
      : loop_(loop), phase_(phase) {}

  [[nodiscard]] ApplicationPhase phase() const override { return phase_; }
  [[nodiscard]] Subscription observePhase(std::function<void(ApplicationPhase)> observer) override {
    return observers_.add(std::move(observer));
  }

  // Changes the phase now; observers hear of it on a later turn.
  void setPhase(ApplicationPhase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    observers_.postNotify(loop_, phase);
  }

 private:
  MainLoop& loop_;
  ApplicationPhase phase_;
  CallbackList<ApplicationPhase> observers_;
};

}  // namespace harmonova::testing
