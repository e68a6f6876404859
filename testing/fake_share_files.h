// FakeShareFiles: the share's temporary files held in memory, with failures on
// request.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/share_files.h"

namespace harmonova::testing {

// The temporary directory is "/fake-tmp", present from the start. Directories
// made here are recorded with their mode; files with their bytes. Creating
// where anything exists, or below a directory that does not exist, fails as
// the system would. Test thread only.
class FakeShareFiles final : public ShareFiles {
 public:
  [[nodiscard]] std::filesystem::path temporaryDirectory() const override { return "/fake-tmp"; }
  void createPrivateDirectory(const std::filesystem::path& directory) override;
  void writeFile(const std::filesystem::path& file, std::string_view bytes) override;
  void removeAll(const std::filesystem::path& path) noexcept override;

  // Directories made and not removed, with their modes.
  [[nodiscard]] const std::map<std::filesystem::path, unsigned>& directories() const { return directories_; }
  // Files written and not removed, with their bytes.
  [[nodiscard]] const std::map<std::filesystem::path, std::string>& files() const { return files_; }
  // The next call of each kind throws std::system_error with `error`.
  void failNextCreate(std::errc error) { failCreate_ = error; }
  void failNextWrite(std::errc error) { failWrite_ = error; }

 private:
  [[nodiscard]] bool exists(const std::filesystem::path& path) const;
  [[nodiscard]] bool isDirectory(const std::filesystem::path& path) const;

  std::map<std::filesystem::path, unsigned> directories_;
  std::map<std::filesystem::path, std::string> files_;
  std::optional<std::errc> failCreate_;
  std::optional<std::errc> failWrite_;
};

}  // namespace harmonova::testing
