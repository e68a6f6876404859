// FakeUuidSource: UUIDs a test can predict.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "runtime/uuid_source.h"

namespace harmonova::testing {

// Hands out the queued values first, then "00000000-0000-4000-8000-000000000001",
// "...0002" and so on. Test thread only.
class FakeUuidSource final : public UuidSource {
 public:
  [[nodiscard]] std::string newUuid() override {
    ++issued_;
    if (!queued_.empty()) {
      std::string next = std::move(queued_.front());
      queued_.pop_front();
      return next;
    }
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(++counter_));
    return text;
  }

  // The next newUuid() results, in order.
  void queue(std::string uuid) { queued_.push_back(std::move(uuid)); }
  // How many UUIDs were handed out.
  [[nodiscard]] std::size_t issuedCount() const { return issued_; }

 private:
  std::deque<std::string> queued_;
  std::uint64_t counter_ = 0;
  std::size_t issued_ = 0;
};

}  // namespace harmonova::testing
