/*
 * Models a small file system as two maps, directories with modes and files with bytes, and raises
 * the errors a real one would. Creating and writing first consume a requested failure, then check
 * the path against the maps, and change them only when every check has passed. Removal filters
 * both maps by path prefix.
 */
#include "testing/fake_share_files.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace harmonova::testing {

namespace {

[[noreturn]] void fail(std::errc error, const std::filesystem::path& path) {
  throw std::system_error(std::make_error_code(error), path.string());
}

// `path` is `root` or lies below it.
bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole path components, not characters: "/fake-tmp/ab" is not within "/fake-tmp/a",
  // while "/fake-tmp/a/b" is. The test is purely lexical.
  auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end();
}

}  // namespace

bool FakeShareFiles::isDirectory(const std::filesystem::path& path) const {
  // The temporary directory has no map entry, so it exists even after removeAll() on it.
  return path == temporaryDirectory() || directories_.contains(path);
}

bool FakeShareFiles::exists(const std::filesystem::path& path) const {
  return isDirectory(path) || files_.contains(path);
}

void FakeShareFiles::createPrivateDirectory(const std::filesystem::path& directory) {
  // The exchange clears the request before throwing, so exactly one call fails, whatever its path.
  if (failCreate_) fail(*std::exchange(failCreate_, std::nullopt), directory);
  if (exists(directory)) fail(std::errc::file_exists, directory);
  if (!isDirectory(directory.parent_path())) fail(std::errc::no_such_file_or_directory, directory);
  directories_.emplace(directory, 0700u);
}

void FakeShareFiles::writeFile(const std::filesystem::path& file, std::string_view bytes) {
  if (failWrite_) fail(*std::exchange(failWrite_, std::nullopt), file);
  if (!isDirectory(file.parent_path())) fail(std::errc::no_such_file_or_directory, file);
  if (isDirectory(file)) fail(std::errc::is_a_directory, file);
  // An existing file is replaced whole, never appended to.
  files_.insert_or_assign(file, std::string(bytes));
}

void FakeShareFiles::removeAll(const std::filesystem::path& path) noexcept {
  // Nothing matching means nothing erased, so removing an absent path is no error.
  std::erase_if(directories_, [&](const auto& entry) { return within(entry.first, path); });
  std::erase_if(files_, [&](const auto& entry) { return within(entry.first, path); });
}

}  // namespace harmonova::testing
