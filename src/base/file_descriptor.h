#pragma once
// FileDescriptor: one open POSIX file descriptor, closed when its owner goes
// away, with the bounded read and the complete write every file user here needs.
//
//   FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!file.valid()) return std::nullopt;
//   const std::optional<std::string> bytes = file.readAtMost(4096);
//
// Move-only. Blocking; any thread, one at a time per object.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace harmonova {

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Takes `fd` over; a negative value stands for "none".
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor() { close(); }

  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int get() const noexcept { return fd_; }

  // Closes now, ignoring errors. Idempotent.
  void close() noexcept;
  // Closes now; gives 0, or the errno of close().
  [[nodiscard]] int closeChecked() noexcept;

  // readAtMost()
  //
  // Reads from the current position until end of file, but at most `limit` + 1
  // bytes, so a caller tells "too large" from "fits" without reading a huge
  // file whole. Retries interruptions. Nothing on a read error.
  //   file.readAtMost(10)->size() == 11  // for a file of 11 bytes or more
  [[nodiscard]] std::optional<std::string> readAtMost(std::size_t limit) const;

  // writeAll()
  //
  // Writes all of `bytes`, retrying short writes and interruptions. Gives 0,
  // or the errno of the failing write.
  [[nodiscard]] int writeAll(std::string_view bytes) const noexcept;

  // sync()
  //
  // Flushes the file's data to storage (fsync). Gives 0, or the errno.
  [[nodiscard]] int sync() const noexcept;

 private:
  int fd_ = -1;
};

}  // namespace harmonova
