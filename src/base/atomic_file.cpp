/*
 * Replaces a file by filling a uniquely named sibling, flushing and closing it, and renaming it
 * over the target. The first error is carried through the steps and thrown at the end, while a
 * scope guard deletes the sibling unless the rename succeeded.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/file_descriptor.h"
#include "base/scope_exit.h"
#include "runtime/uuid_source.h"

namespace harmonova::AtomicFile {
namespace {

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

// Fills the side file; gives 0 or the errno of the first failing step.
int fill(const FileDescriptor& file, std::string_view bytes) {
  if (const int error = file.writeAll(bytes)) return error;
  return file.sync();
}

void syncDirectory(const std::filesystem::path& directory) {
  const FileDescriptor file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.valid()) (void)file.sync();
}

}  // namespace

void write(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path directory = target.parent_path();
  const std::filesystem::path side = directory / (".write-" + RandomUuidSource().newUuid() + ".tmp");

  FileDescriptor file(::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.valid()) throwErrno(errno);
  // Armed only after the open succeeded, so a name that O_EXCL refused is not deleted.
  ScopeExit removeSide([&]() noexcept { ::unlink(side.c_str()); });
  int error = fill(file, bytes);
  // The close runs even after a failed fill, but its error counts only when there was no earlier
  // one.
  if (const int closing = file.closeChecked(); error == 0) error = closing;
  if (error == 0 && ::rename(side.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) throwErrno(error);
  removeSide.release();
  // A bare "index.json" has an empty parent path, which open() would reject, so "." stands in.
  syncDirectory(directory.empty() ? std::filesystem::path(".") : directory);
}

}  // namespace harmonova::AtomicFile
