// DesktopPickedFileAccess: a desktop process reads a picked file with its
// user's own rights, and nothing else coordinates reads of it: access is
// always granted, closing it does nothing, and the coordinated read is the
// read of the picked path itself, without an error of its own. Any thread.
#pragma once

#include "platform/picked_file_access.h"

namespace harmonova {

class DesktopPickedFileAccess final : public PickedFileAccess {
 public:
  [[nodiscard]] bool startAccessing(const std::filesystem::path& file) override;
  void stopAccessing(const std::filesystem::path& file) override;
  [[nodiscard]] std::exception_ptr coordinateReading(
      const std::filesystem::path& file, const std::function<void(const std::filesystem::path&)>& read) override;
};

}  // namespace harmonova
