// FakePickedFileAccess: access to picked files for tests. By default access
// is granted and the coordinated read hands the picked path itself to the
// reader, as on the desktop; a test scripts a path to refuse access to, to
// read under another path, to fail before or after the read, never to read,
// or to hold the read until released.
//
// Protocol checks (each a test failure): stopping access that is not open,
// and access still open when the fake goes away.
//
// Thread-safe: the import calls it on workers, the test from its own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/picked_file_access.h"

namespace harmonova::testing {

class FakePickedFileAccess final : public PickedFileAccess {
 public:
  struct Script {
    bool grant = true;
    // The path the reader is handed; absent: the picked path.
    std::optional<std::filesystem::path> readAs{};
    // The coordination returns without calling the reader.
    bool skipRead = false;
    // The coordination's error, returned instead of reading (`errorAfterRead`
    // false) or after the reader has run (true).
    std::exception_ptr error{};
    bool errorAfterRead = false;
    // The coordination waits, before reading, until release().
    bool hold = false;
  };

  ~FakePickedFileAccess() override;

  [[nodiscard]] bool startAccessing(const std::filesystem::path& file) override;
  void stopAccessing(const std::filesystem::path& file) override;
  [[nodiscard]] std::exception_ptr coordinateReading(
      const std::filesystem::path& file, const std::function<void(const std::filesystem::path&)>& read) override;

  // Test controls.
  // The script of `file` from now on.
  void script(const std::filesystem::path& file, Script script);
  // Lets every held coordination go on, and those held later too.
  void release();
  // Coordinations waiting in a hold now.
  [[nodiscard]] std::size_t held() const;
  // Every coordinated path, in order.
  [[nodiscard]] std::vector<std::filesystem::path> coordinated() const;
  // Access opened (and granted) and not stopped yet.
  [[nodiscard]] std::size_t open() const;

 private:
  [[nodiscard]] Script scriptFor(const std::filesystem::path& file) const;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::filesystem::path, Script> scripts_;
  std::map<std::filesystem::path, std::size_t> open_;
  std::vector<std::filesystem::path> coordinated_;
  std::size_t held_ = 0;
  bool releasedAll_ = false;
};

}  // namespace harmonova::testing
