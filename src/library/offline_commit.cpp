/*
 * Commits one audio file by checking all arguments first, then flushing, renaming and writing the
 * index, with each failure thrown before the next step begins. A scope guard undoes the rename if
 * the index write throws.
 */
#include "library/offline_commit.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/scope_exit.h"
#include "base/user_error.h"
#include "library/file_location.h"

namespace harmonova::OfflineCommit {
namespace {

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

}  // namespace

void install(const std::filesystem::path& temporary, const std::filesystem::path& destination,
             const std::filesystem::path& index, std::string_view data) {
  if (!isFileLocation(temporary) || !isFileLocation(destination) || !isFileLocation(index) ||
      data.size() > maximumIndexBytes) {
    throw UserError("Не удалось сохранить библиотеку. Удали ненужные записи и повтори.");
  }
  // The audio reaches storage before any index names it, so a power loss
  // cannot leave the index naming an empty or truncated file.
  const FileDescriptor audio(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO from blocking the
  // open.
  if (!audio.valid()) throwErrno(errno);
  if (const int error = audio.sync()) throwErrno(error);
  if (std::rename(temporary.c_str(), destination.c_str()) != 0) throwErrno(errno);
  ScopeExit removeAudio([&]() noexcept {
    // A throwing removal would terminate the program from this noexcept guard.
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  });
  AtomicFile::write(index, data);
  // Disarmed only now that the index names the file.
  removeAudio.release();
}

}  // namespace harmonova::OfflineCommit
