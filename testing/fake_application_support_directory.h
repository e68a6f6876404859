// FakeApplicationSupportDirectory: the application-support directory for
// tests: a fresh temporary directory of its own (removed with the fake), or a
// path the test gives.
#pragma once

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

  [[nodiscard]] std::filesystem::path path() const override { return path_; }

 private:
  std::optional<TemporaryDirectory> owned_;
  std::filesystem::path path_;
};

}  // namespace harmonova::testing
