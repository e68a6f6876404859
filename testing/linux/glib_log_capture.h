// GLibLogCapture: what reaches GLib's structured log in the domain
// "harmonova" while it lives, as the writer function (g_log_set_writer_func)
// saw it. Every record also goes on to GLib's default writer, so
// G_MESSAGES_DEBUG=harmonova shows the lines in a test's output too.
//
//   testing::GLibLogCapture log;
//   ... make an item over a missing file ...
//   EXPECT_TRUE(log.contains("Resource not found"));
//
// GLib takes one writer per process: the first capture installs a writer
// for good, which records into the capture alive at the time (one at a
// time). Records may come from any thread; read them on the test's thread.
#pragma once

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace harmonova::testing {

class GLibLogCapture {
 public:
  struct Record {
    GLogLevelFlags level;
    std::string message;
  };

  GLibLogCapture();
  ~GLibLogCapture();
  GLibLogCapture(const GLibLogCapture&) = delete;
  GLibLogCapture& operator=(const GLibLogCapture&) = delete;

  [[nodiscard]] std::vector<Record> records() const;
  // Whether a recorded message contains `text`.
  [[nodiscard]] bool contains(std::string_view text) const;
  // All recorded messages, one a line, for a failure's explanation.
  [[nodiscard]] std::string text() const;

 private:
  static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer);

  mutable std::mutex mutex_;
  std::vector<Record> records_;  // guarded by mutex_
};

}  // namespace harmonova::testing
