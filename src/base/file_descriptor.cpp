/*
 * Owns a descriptor through moves and closing, and wraps the system calls so that interruptions
 * are retried and partial transfers continued. Failures come back as values, an errno or an empty
 * optional, never through the global errno alone.
 */
#include "base/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace harmonova {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken; the self-check above keeps
    // a self-move from closing it.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::close() noexcept { (void)closeChecked(); }

int FileDescriptor::closeChecked() noexcept {
  // Cleared before closing, so a repeated call gives 0 and never closes a number the system may
  // have reused, even if this close fails.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

std::optional<std::string> FileDescriptor::readAtMost(std::size_t limit) const {
  // With limit 10 the buffer holds 11 bytes; a longer file fills it and the loop stops without
  // reaching end of file.
  std::string bytes(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd_, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

int FileDescriptor::writeAll(std::string_view bytes) const noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int FileDescriptor::sync() const noexcept { return ::fsync(fd_) == 0 ? 0 : errno; }

}  // namespace harmonova
