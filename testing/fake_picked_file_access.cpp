/*
 * Grants access and runs coordinated reads as scripted for each path, counting the accesses still
 * open. One mutex guards all state, and scriptFor() copies a script out under it, so the reader
 * itself runs with no lock held and may call back into the fake.
 */
#include "testing/fake_picked_file_access.h"

#include <gtest/gtest.h>

#include <utility>

namespace harmonova::testing {

FakePickedFileAccess::~FakePickedFileAccess() {
  std::lock_guard lock(mutex_);
  for (const auto& [file, count] : open_) {
    if (count > 0) ADD_FAILURE() << "access to " << file << " left open " << count << " time(s)";
  }
}

bool FakePickedFileAccess::startAccessing(const std::filesystem::path& file) {
  // Comes before the lock, because scriptFor() takes the same mutex, which cannot be locked twice
  // by one thread.
  const bool grant = scriptFor(file).grant;
  std::lock_guard lock(mutex_);
  if (grant) ++open_[file];
  return grant;
}

void FakePickedFileAccess::stopAccessing(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(file);
  // A path whose accesses were all stopped keeps its entry with a count of 0, so both cases mean
  // not open.
  if (found == open_.end() || found->second == 0) {
    ADD_FAILURE() << "stopping access to " << file << ", which is not open";
    return;
  }
  --found->second;
}

std::exception_ptr FakePickedFileAccess::coordinateReading(
    const std::filesystem::path& file, const std::function<void(const std::filesystem::path&)>& read) {
  const Script script = scriptFor(file);
  {
    std::unique_lock lock(mutex_);
    coordinated_.push_back(file);
    if (script.hold) {
      ++held_;
      // The flag is never set back, so a hold that begins after release() does not wait.
      released_.wait(lock, [&] { return releasedAll_; });
      --held_;
    }
  }
  if (script.error && !script.errorAfterRead) return script.error;
  if (!script.skipRead) read(script.readAs.value_or(file));
  // Null when no error is scripted. With skipRead and errorAfterRead both set, the error is
  // returned without a read.
  return script.error;
}

void FakePickedFileAccess::script(const std::filesystem::path& file, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[file] = std::move(script);
}

void FakePickedFileAccess::release() {
  std::lock_guard lock(mutex_);
  releasedAll_ = true;
  released_.notify_all();
}

std::size_t FakePickedFileAccess::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::vector<std::filesystem::path> FakePickedFileAccess::coordinated() const {
  std::lock_guard lock(mutex_);
  return coordinated_;
}

std::size_t FakePickedFileAccess::open() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& entry : open_) total += entry.second;
  return total;
}

FakePickedFileAccess::Script FakePickedFileAccess::scriptFor(const std::filesystem::path& file) const {
  std::lock_guard lock(mutex_);
  auto found = scripts_.find(file);
  return found == scripts_.end() ? Script{} : found->second;
}

}  // namespace harmonova::testing
