// FakeUrlOpener: records every URL it is asked to open; opens nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace harmonova::testing {

// Test thread only.
class FakeUrlOpener final : public UrlOpener {
 public:
  void openURL(const std::string& url) override { opened_.push_back(url); }

  // Every openURL() argument, in order.
  [[nodiscard]] const std::vector<std::string>& opened() const { return opened_; }

 private:
  std::vector<std::string> opened_;
};

}  // namespace harmonova::testing
