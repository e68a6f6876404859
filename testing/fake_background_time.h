// FakeBackgroundTime: background time for tests: grants (or refuses) each
// request, records them, and lets the test take a grant's time away.
//
// Protocol checks (each a test failure): ending `invalid`, a grant it never
// gave, or a grant twice; expiring a grant that is not held.
//
// Test thread only, except that expire() may call the handler on a thread of
// its own, as the system may.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/background_time.h"

namespace harmonova::testing {

class FakeBackgroundTime final : public BackgroundTime {
 public:
  struct Grant {
    Identifier id = invalid;
    std::string name;
    bool ended = false;
  };

  [[nodiscard]] Identifier begin(std::string_view name, std::function<void()> expired) override {
    if (refuseNext_) {
      refuseNext_ = false;
      refused_.emplace_back(name);
      return invalid;
    }
    const Identifier id = nextId_++;
    grants_.push_back(Grant{id, std::string(name), false});
    handlers_.emplace(id, std::move(expired));
    return id;
  }

  void end(Identifier grant) override {
    Grant* found = find(grant);
    if (found == nullptr) {
      ADD_FAILURE() << "ending background time " << grant << " that was never given";
      return;
    }
    if (found->ended) ADD_FAILURE() << "ending background time " << grant << " twice";
    found->ended = true;
    handlers_.erase(grant);
  }

  // Test controls.
  // The next begin() gets nothing.
  void refuseNext() { refuseNext_ = true; }
  // The system takes grant `id`'s time away: calls its handler, on this thread
  // or (onOtherThread) on a new thread joined before returning.
  void expire(Identifier id, bool onOtherThread = false) {
    auto found = handlers_.find(id);
    if (found == handlers_.end()) {
      ADD_FAILURE() << "expiring background time " << id << " that is not held";
      return;
    }
    std::function<void()> handler = found->second;
    if (onOtherThread) {
      std::thread(handler).join();
    } else {
      handler();
    }
  }

  // Every grant given, in order.
  [[nodiscard]] const std::vector<Grant>& grants() const noexcept { return grants_; }
  // The names of refused requests.
  [[nodiscard]] const std::vector<std::string>& refused() const noexcept { return refused_; }
  // The grants not ended yet.
  [[nodiscard]] std::vector<Identifier> held() const {
    std::vector<Identifier> out;
    for (const Grant& g : grants_) {
      if (!g.ended) out.push_back(g.id);
    }
    return out;
  }

 private:
  Grant* find(Identifier id) {
    for (Grant& g : grants_) {
      if (g.id == id) return &g;
    }
    return nullptr;
  }

  Identifier nextId_ = 1;
  bool refuseNext_ = false;
  std::vector<Grant> grants_;
  std::vector<std::string> refused_;
  std::map<Identifier, std::function<void()>> handlers_;
};

}  // namespace harmonova::testing
