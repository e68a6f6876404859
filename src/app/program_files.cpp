#include "app/program_files.h"

#include <system_error>

#include "build_info.h"

namespace harmonova {

std::filesystem::path webProcessExtensionDirectory() {
  std::error_code error;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without it the relative folder is looked at, and the factory names it.
  return (binary.parent_path() / build::kWebProcessExtensionsFromBinary).lexically_normal();
}

}  // namespace harmonova
