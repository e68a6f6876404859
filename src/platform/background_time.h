// BackgroundTime: asks the system to keep the process running for a while after
// it leaves the foreground, so a job started there can finish.
//
// Each grant is begun with a name and ended by its holder exactly once. When
// the system takes the time away before that, it calls the grant's expiry
// handler (once, on any thread) and the holder must then end the grant soon.
//
// begin() and end() are main loop only. On Linux nothing suspends a desktop
// process: every grant is given and never expires, and the contract stays.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace harmonova {

class BackgroundTime {
 public:
  using Identifier = std::uint64_t;
  // The identifier of no grant.
  static constexpr Identifier invalid = 0;

  virtual ~BackgroundTime() = default;

  // begin()
  //
  // A new grant named `name`, or `invalid` when the system gives none. The
  // platform keeps `expired` until the grant ends and calls it at most once,
  // on a thread of its choice, only while the grant is held.
  [[nodiscard]] virtual Identifier begin(std::string_view name, std::function<void()> expired) = 0;

  // end()
  //
  // Ends a grant that begin() gave and that was not ended yet; `expired` is
  // released. Ending `invalid`, or a grant twice, is a caller's error.
  virtual void end(Identifier grant) = 0;
};

}  // namespace harmonova
