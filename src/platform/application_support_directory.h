// ApplicationSupportDirectory: where the application keeps the files it makes
// for the user (the offline library lives in its "Offline" folder).
//
// The directory need not exist yet: whoever writes there creates what it needs.
// Any thread. On Linux it is the XDG data directory of the application
// ($XDG_DATA_HOME/harmonova, by default ~/.local/share/harmonova).
#pragma once

#include <filesystem>

namespace harmonova {

class ApplicationSupportDirectory {
 public:
  virtual ~ApplicationSupportDirectory() = default;

  // An absolute path; the same one on every call.
  [[nodiscard]] virtual std::filesystem::path path() const = 0;
};

}  // namespace harmonova
