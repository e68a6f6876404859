// DesktopBackgroundTime: nothing suspends a desktop process, so every grant is
// given and none expires; the grants are still counted and ended, so callers
// keep the contract they have on a system that does take time away.
// Main loop only.
#pragma once

#include <functional>
#include <map>

#include "platform/background_time.h"

namespace harmonova {

class DesktopBackgroundTime final : public BackgroundTime {
 public:
  [[nodiscard]] Identifier begin(std::string_view name, std::function<void()> expired) override;
  void end(Identifier grant) override;

  // Grants begun and not ended.
  [[nodiscard]] std::size_t held() const noexcept { return grants_.size(); }

 private:
  Identifier next_ = 1;
  std::map<Identifier, std::function<void()>> grants_;
};

}  // namespace harmonova
