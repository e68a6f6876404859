// XdgApplicationSupportDirectory: $XDG_DATA_HOME/harmonova (by default
// ~/.local/share/harmonova), so the offline library is
// $XDG_DATA_HOME/harmonova/Offline. Fixed when made; any thread.
#pragma once

#include "platform/application_support_directory.h"

namespace harmonova {

class XdgApplicationSupportDirectory final : public ApplicationSupportDirectory {
 public:
  XdgApplicationSupportDirectory();
  [[nodiscard]] std::filesystem::path path() const override { return path_; }

 private:
  const std::filesystem::path path_;
};

}  // namespace harmonova
