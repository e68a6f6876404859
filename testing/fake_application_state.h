// FakeApplicationState: an application phase the test sets by hand.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/application_state.h"
#include "runtime/main_loop.h"

namespace harmonova::testing {

// Active unless told otherwise. The observer is posted on the loop, as the
// platform's is. Test thread only.
class FakeApplicationState final : public ApplicationState {
 public:
  explicit FakeApplicationState(MainLoop& loop, ApplicationPhase phase = ApplicationPhase::active)
      : loop_(loop), phase_(phase) {}
  ~FakeApplicationState() override { *alive_ = false; }
  FakeApplicationState(const FakeApplicationState&) = delete;
  FakeApplicationState& operator=(const FakeApplicationState&) = delete;

  [[nodiscard]] ApplicationPhase phase() const override { return phase_; }
  void setPhaseObserver(std::function<void(ApplicationPhase)> observer) override { observer_ = std::move(observer); }

  // Changes the phase now; the observer hears of it on a later turn.
  void setPhase(ApplicationPhase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    loop_.post([this, alive = std::weak_ptr<bool>(alive_), phase] {
      if (auto live = alive.lock(); live && *live && observer_) observer_(phase);
    });
  }

 private:
  MainLoop& loop_;
  ApplicationPhase phase_;
  std::function<void(ApplicationPhase)> observer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace harmonova::testing
