#pragma once
// TemporaryFile: a new file with a unique name in a given directory, removed
// when its owner goes away unless it was kept (a download on its way to its
// caller, a copy on its way into the library).
//
//   TemporaryFile file(directory, ".download-");
//   if (const int error = file.descriptor().writeAll(bytes)) fail(error);
//   return file.keep();
//
// Blocking; any thread, one at a time per object.

#include <filesystem>
#include <string_view>

#include "base/file_descriptor.h"

namespace harmonova {

class TemporaryFile {
 public:
  // Creates `directory` / (`prefix` + six random characters), mode 0600, open
  // for writing (mkostemp). Throws std::system_error (generic category, the
  // errno) when it cannot.
  TemporaryFile(const std::filesystem::path& directory, std::string_view prefix);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  [[nodiscard]] const FileDescriptor& descriptor() const noexcept { return file_; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  // Closes the file and hands it over: it is no longer removed here. Throws
  // std::system_error when close() fails; the file is then removed.
  std::filesystem::path keep();

 private:
  FileDescriptor file_;
  std::filesystem::path path_;
};

}  // namespace harmonova
