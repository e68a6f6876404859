#pragma once
// What stands for a file URL in the offline library: a non-empty absolute
// path without NUL bytes. Every library function refuses any other path
// before it touches the disk.

#include <filesystem>
#include <string>

namespace harmonova {

[[nodiscard]] inline bool isFileLocation(const std::filesystem::path& path) noexcept {
  return !path.empty() && path.is_absolute() && path.native().find('\0') == std::string::npos;
}

}  // namespace harmonova
