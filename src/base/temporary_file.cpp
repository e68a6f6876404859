/*
 * Ties a newly created file on disk to the lifetime of its object: path_ stays non-empty while the
 * destructor still has to unlink the file, and keep() ends that by emptying path_.
 */
#include "base/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace harmonova {

TemporaryFile::TemporaryFile(const std::filesystem::path& directory, std::string_view prefix) {
  std::string pattern = (directory / (std::string(prefix) + "XXXXXX")).string();
  // mkostemp writes the chosen name over the X's in place, so pattern then holds the real name.
  file_ = FileDescriptor(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file_.valid()) throw std::system_error(errno, std::generic_category(), "cannot create a file in " + directory.string());
  path_ = std::move(pattern);
}

TemporaryFile::~TemporaryFile() {
  file_.close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::filesystem::path TemporaryFile::keep() {
  if (const int error = file_.closeChecked()) throw std::system_error(error, std::generic_category(), "cannot close " + path_.string());
  return std::exchange(path_, {});
}

}  // namespace harmonova
