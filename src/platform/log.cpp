/*
 * Holds one process-wide writer; the release store pairs with the acquire load, so logging threads
 * see what preceded installation.
 */
#include "platform/log.h"

#include <atomic>

namespace harmonova {
namespace {

std::atomic<LogWriter> installed{nullptr};

}  // namespace

void setLogWriter(LogWriter writer) noexcept { installed.store(writer, std::memory_order_release); }

void writeLog(LogLevel level, std::string_view line) noexcept {
  if (const LogWriter writer = installed.load(std::memory_order_acquire)) writer(level, line);
}

}  // namespace harmonova
