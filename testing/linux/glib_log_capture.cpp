/*
 * Routes GLib's structured log records to the one live capture. The installed writer outlives
 * every capture, so it finds its target through a global pointer that the constructor sets and the
 * destructor clears under a mutex.
 */
#include "testing/linux/glib_log_capture.h"

#include <cassert>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/linux/glib_log.h"

namespace harmonova::testing {
namespace {

std::mutex activeMutex;
GLibLogCapture* active = nullptr;  // guarded by activeMutex

std::string_view field(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, key) != 0 || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    // GLib marks a nul-terminated value with length -1; other values carry a byte count and may
    // lack the nul.
    return fields[i].length < 0 ? std::string_view(text)
                                : std::string_view(text, static_cast<std::size_t>(fields[i].length));
  }
  return {};
}

}  // namespace

GLibLogCapture::GLibLogCapture() {
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_writer_func(&GLibLogCapture::write, nullptr, nullptr); });
  std::lock_guard lock(activeMutex);
  assert(active == nullptr);
  active = this;
}

GLibLogCapture::~GLibLogCapture() {
  std::lock_guard lock(activeMutex);
  active = nullptr;
}

GLogWriterOutput GLibLogCapture::write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (field(fields, count, "GLIB_DOMAIN") == kLogDomain) {
    // Held through add(), so a capture cannot finish its destruction while another thread is
    // storing a record in it.
    std::lock_guard lock(activeMutex);
    if (active != nullptr) active->add(level, field(fields, count, "MESSAGE"));
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace harmonova::testing
