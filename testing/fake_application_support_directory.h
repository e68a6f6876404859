// FakeApplicationSupportDirectory: the application-support directory for
// tests: a fresh temporary directory of its own (removed with the fake), or a
// path the test gives.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/application_support_directory.h"
#include "testing/temporary_directory.h"

namespace harmonova::testing {

// Test thread only.
class FakeApplicationSupportDirectory final : public ApplicationSupportDirectory {
 public:
  FakeApplicationSupportDirectory() : path_(owned_.emplace().path()) {}
  explicit FakeApplicationSupportDirectory(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] std::filesystem::path path() const override {
    ++reads_;
    return path_;
  }

  // How many times path() was read.
  [[nodiscard]] std::size_t reads() const noexcept { return reads_; }

 private:
  std::optional<TemporaryDirectory> owned_;
  std::filesystem::path path_;
  mutable std::size_t reads_ = 0;
};

}  // namespace harmonova::testing
