// The program's diagnostic log: short lines for a developer who wants to know
// why something failed (a track that did not load, a file set aside, a start
// that did not happen). Quiet unless asked for.
//
//   writeLog(LogLevel::info, "the offline index was unreadable and is kept as " + aside.filename().string());
//
// A line never carries a secret or what the page sent: no cookie, token,
// code or page message body, no URL query. Lines go to the one writer the program
// installs at start (on Linux GLib's structured log, domain "harmonova",
// shown with G_MESSAGES_DEBUG=harmonova); without a writer they go nowhere.
// Any thread; the writer is called inside writeLog().
#pragma once

#include <atomic>
#include <string_view>

namespace harmonova {

enum class LogLevel {
  debug,    // detail: what the frameworks reported along the way
  info,     // something failed and the program carried on
  warning,  // the program cannot go on (it stops)
};

using LogWriter = void (*)(LogLevel level, std::string_view line) noexcept;

namespace log_internal {
inline std::atomic<LogWriter> installed{nullptr};
}  // namespace log_internal

// setLogWriter()
//
// Installs `writer` (null: none) for every later writeLog(); usually once, at
// start.
inline void setLogWriter(LogWriter writer) noexcept {
  log_internal::installed.store(writer, std::memory_order_release);
}

// writeLog()
//
// Hands `line` to the installed writer, if any.
inline void writeLog(LogLevel level, std::string_view line) noexcept {
  if (const LogWriter writer = log_internal::installed.load(std::memory_order_acquire)) writer(level, line);
}

}  // namespace harmonova
