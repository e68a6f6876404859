// removeQuietly(): removes a file the caller no longer wants, when it is there.
//
//   ScopeExit removeTemporary([&]() noexcept { removeQuietly(temporary); });
//
// For clean-up paths, which have no one to tell of a failure: a file that is
// already gone, or cannot be removed, is left as it is.
#pragma once

#include <filesystem>
#include <system_error>

namespace harmonova {

inline void removeQuietly(const std::filesystem::path& file) noexcept {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace harmonova
