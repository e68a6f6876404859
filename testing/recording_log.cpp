/*
 * Routes the log port's plain-function writer to the one live RecordingLog through a mutex-guarded
 * pointer.
 */
#include "testing/recording_log.h"

#include <cassert>
#include <mutex>

namespace harmonova::testing {
namespace {

std::mutex activeMutex;
RecordingLog* active = nullptr;  // guarded by activeMutex

}  // namespace

RecordingLog::RecordingLog() {
  std::lock_guard lock(activeMutex);
  assert(active == nullptr);
  active = this;
  setLogWriter(&RecordingLog::write);
}

RecordingLog::~RecordingLog() {
  std::lock_guard lock(activeMutex);
  setLogWriter(nullptr);
  active = nullptr;
}

// A line arriving after the destructor cleared `active` is dropped; holding the lock keeps the
// object alive during add().
void RecordingLog::write(LogLevel level, std::string_view text) noexcept {
  std::lock_guard lock(activeMutex);
  if (active != nullptr) active->add(level, text);
}

}  // namespace harmonova::testing
