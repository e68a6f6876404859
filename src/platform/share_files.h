// Share files: the private temporary directory a shared file is written into.
//
// One directory per share, inside the system's temporary directory, that only
// the user can list or enter; the file is written atomically inside it, and
// the whole directory removed once the share is over. Synchronous; main loop
// only.
#pragma once

#include <filesystem>
#include <string_view>

namespace harmonova {

class ShareFiles {
 public:
  virtual ~ShareFiles() = default;

  // The system's temporary directory (TMPDIR when set, else /tmp).
  [[nodiscard]] virtual std::filesystem::path temporaryDirectory() const = 0;

  // Creates `directory` with mode 0700 (read, write and search for the owner
  // only) whatever the umask, without creating missing parents. Throws
  // std::system_error when it cannot, also when anything exists there
  // already: a directory, file or link found there is never used or followed.
  virtual void createPrivateDirectory(const std::filesystem::path& directory) = 0;

  // Writes `bytes` as the file `file` (inside a directory made above) so that
  // a reader sees no file or the whole of it. Throws std::system_error; after
  // a failure no part of the file is left.
  virtual void writeFile(const std::filesystem::path& file, std::string_view bytes) = 0;

  // Removes `path` with everything below it; links are removed, never
  // followed. Never fails toward the caller: what cannot be removed stays.
  virtual void removeAll(const std::filesystem::path& path) noexcept = 0;
};

}  // namespace harmonova
