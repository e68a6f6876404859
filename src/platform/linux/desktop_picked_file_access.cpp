/*
 * Passes the picked path straight to the read, which runs inside the call on the caller's own
 * thread.
 */
#include "platform/linux/desktop_picked_file_access.h"

namespace harmonova {

bool DesktopPickedFileAccess::startAccessing(const std::filesystem::path&) { return true; }

void DesktopPickedFileAccess::stopAccessing(const std::filesystem::path&) {}

std::exception_ptr DesktopPickedFileAccess::coordinateReading(
    const std::filesystem::path& file, const std::function<void(const std::filesystem::path&)>& read) {
  // An exception thrown by read passes through to the caller; null is returned when it finishes.
  read(file);
  return nullptr;
}

}  // namespace harmonova
