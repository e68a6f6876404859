// The share's temporary files on the local file system, through POSIX calls
// (see platform/share_files.h for the contract).
#pragma once

#include "platform/share_files.h"

namespace harmonova {

// Stateless; any thread.
class PosixShareFiles final : public ShareFiles {
 public:
  [[nodiscard]] std::filesystem::path temporaryDirectory() const override;
  void createPrivateDirectory(const std::filesystem::path& directory) override;
  void writeFile(const std::filesystem::path& file, std::string_view bytes) override;
  void removeAll(const std::filesystem::path& path) noexcept override;
};

}  // namespace harmonova
