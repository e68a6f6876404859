/*
 * Numbers grants in turn and stores each expiry callback, uncalled, until end() drops it; unknown
 * numbers are ignored.
 */
#include "platform/linux/desktop_background_time.h"

#include <utility>

namespace harmonova {

BackgroundTime::Identifier DesktopBackgroundTime::begin(std::string_view, std::function<void()> expired) {
  const Identifier grant = next_++;
  grants_.emplace(grant, std::move(expired));
  return grant;
}

void DesktopBackgroundTime::end(Identifier grant) { grants_.erase(grant); }

}  // namespace harmonova
