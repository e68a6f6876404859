#include "platform/linux/posix_share_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/atomic_file.h"

namespace harmonova {

std::filesystem::path PosixShareFiles::temporaryDirectory() const {
  return std::filesystem::temp_directory_path();
}

void PosixShareFiles::createPrivateDirectory(const std::filesystem::path& directory) {
  // mkdir fails on anything already there, a link included, and never follows one.
  if (::mkdir(directory.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), directory.string());
  }
  // The umask may have taken bits away. Nobody else can swap the entry in between:
  // the temporary directory is sticky, so only its owner may rename or remove it.
  if (::chmod(directory.c_str(), 0700) != 0) {
    const int error = errno;
    ::rmdir(directory.c_str());
    throw std::system_error(error, std::generic_category(), directory.string());
  }
}

void PosixShareFiles::writeFile(const std::filesystem::path& file, std::string_view bytes) {
  AtomicFile::write(file, bytes);
}

void PosixShareFiles::removeAll(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace harmonova
