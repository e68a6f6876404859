#include "library/offline_commit.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/atomic_file.h"
#include "base/scope_exit.h"
#include "base/user_error.h"
#include "library/file_location.h"

namespace harmonova::OfflineCommit {

void install(const std::filesystem::path& temporary, const std::filesystem::path& destination,
             const std::filesystem::path& index, std::string_view data) {
  if (!isFileLocation(temporary) || !isFileLocation(destination) || !isFileLocation(index) ||
      data.size() > maximumIndexBytes) {
    throw UserError("Не удалось сохранить библиотеку. Удали ненужные записи и повтори.");
  }
  if (std::rename(temporary.c_str(), destination.c_str()) != 0) {
    // Read before the throw: allocating the exception may change errno.
    const int error = errno;
    throw std::system_error(error, std::generic_category());
  }
  ScopeExit removeAudio([&]() noexcept {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  });
  AtomicFile::write(index, data);
  removeAudio.release();
}

}  // namespace harmonova::OfflineCommit
