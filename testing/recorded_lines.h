// RecordedLines<Level>: the lines a log capture of a test keeps (the log
// port's fake, the GLib writer's capture), each with its level.
//
// Lines are added from any thread; read them on the test's thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace harmonova::testing {

template <class Level>
class RecordedLines {
 public:
  struct Line {
    Level level;
    std::string text;
  };

  void add(Level level, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(Line{level, std::string(text)});
  }

  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Whether a line contains `text`.
  [[nodiscard]] bool contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const Line& line : lines_) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Every line, one a line, for a failure's explanation.
  [[nodiscard]] std::string text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const Line& line : lines_) out += line.text + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;  // guarded by mutex_
};

}  // namespace harmonova::testing
