// TemporaryDirectory: a fresh directory for one test, removed with everything
// in it when the object goes away (mkdtemp, so tests running at the same time
// never share one), with the few file helpers the file-system tests need.
// Helpers throw std::runtime_error when the file system refuses. Test thread only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file_descriptor.h"

namespace harmonova::testing {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "harmonova-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  // Writes `bytes` to `file` (absolute, or relative to the directory).
  std::filesystem::path write(const std::filesystem::path& file, std::string_view bytes) const {
    const std::filesystem::path target = path_ / file;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
  }

  // A file of `size` zero bytes that takes (almost) no disk space.
  std::filesystem::path sparse(const std::filesystem::path& file, std::int64_t size) const {
    const std::filesystem::path target = path_ / file;
    const FileDescriptor descriptor(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!descriptor.valid()) throw std::runtime_error("cannot create " + target.string());
    if (::ftruncate(descriptor.get(), static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot size " + target.string());
    return target;
  }

  // The whole content of `file`.
  [[nodiscard]] std::string read(const std::filesystem::path& file) const {
    std::ifstream in(path_ / file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + (path_ / file).string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The names directly inside `folder` (the directory itself by default).
  [[nodiscard]] std::set<std::string> names(const std::filesystem::path& folder = {}) const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_ / folder)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace harmonova::testing
