// The hook behind FailingOpen (see failing_open.h). Not part of
// harmonova_testing: the object library harmonova_failing_open, linked only
// into the test binaries that inject open() failures.
#include "testing/failing_open.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace harmonova::testing {
namespace {

std::mutex& failuresMutex() {
  static std::mutex mutex;
  return mutex;
}

// Path -> errno.
std::map<std::string, int>& failures() {
  static std::map<std::string, int> paths;
  return paths;
}

// The errno that open(`path`) fails with, or 0.
int failureFor(const char* path) {
  const std::lock_guard lock(failuresMutex());
  const auto found = failures().find(path);
  return found == failures().end() ? 0 : found->second;
}

}  // namespace

FailingOpen::FailingOpen(std::filesystem::path path, int error) : path_(std::move(path)) {
  const std::lock_guard lock(failuresMutex());
  failures().insert_or_assign(path_.string(), error);
}

FailingOpen::~FailingOpen() {
  const std::lock_guard lock(failuresMutex());
  failures().erase(path_.string());
}

}  // namespace harmonova::testing

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (const int error = harmonova::testing::failureFor(path)) {
    errno = error;
    return -1;
  }
  // The next open() in line: a sanitizer's, which then calls the C library's.
  using Open = int (*)(const char*, int, ...);
  static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
  return next(path, flags, mode);
}
