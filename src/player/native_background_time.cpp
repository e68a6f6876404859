/*
 * Ends a grant of background time through one static function, whether the holder or the posted
 * expiry asks, so its identifier goes back to the system once.
 */
#include "player/native_background_time.h"

#include <utility>

namespace harmonova {

NativeBackgroundTime::NativeBackgroundTime(BackgroundTime& system, MainLoop& loop) : system_(system), loop_(loop) {}

NativeBackgroundTime::~NativeBackgroundTime() { end(); }

void NativeBackgroundTime::start(std::string_view name, std::function<void()> expired) {
  end();
  // Made before begin() because the handler needs it to point to; the identifier stays invalid
  // until begin() returns.
  grant_ = std::make_shared<Grant>(Grant{system_});
  // The system may call this on any thread: it only posts the work.
  auto handler = [&loop = loop_, weak = std::weak_ptr<Grant>(grant_), expired = std::move(expired)] {
    loop.post([weak, expired] {
      expired();
      if (auto grant = weak.lock()) end(*grant);
    });
  };
  grant_->identifier = system_.begin(name, std::move(handler));
}

void NativeBackgroundTime::end() {
  if (!grant_) return;
  end(*grant_);
  grant_.reset();
}

void NativeBackgroundTime::end(Grant& grant) {
  if (grant.identifier == BackgroundTime::invalid) return;
  // Cleared before the system is called, so an end() after an expiry stops at the check above.
  grant.system.end(std::exchange(grant.identifier, BackgroundTime::invalid));
}

}  // namespace harmonova
