#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "runtime/uuid_source.h"

namespace harmonova::AtomicFile {
namespace {

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

// Fills the side file; gives 0 or the errno of the first failing step.
int fill(int fd, std::string_view bytes) {
  if (const int error = internal::writeAll(fd, bytes)) return error;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

void syncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace internal {

int writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace internal

void write(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path directory = target.parent_path();
  const std::filesystem::path side = directory / (".write-" + RandomUuidSource().newUuid() + ".tmp");

  const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throwErrno(errno);
  int error = fill(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(side.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(side.c_str());
    throwErrno(error);
  }
  syncDirectory(directory.empty() ? std::filesystem::path(".") : directory);
}

}  // namespace harmonova::AtomicFile
