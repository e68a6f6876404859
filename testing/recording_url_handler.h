// RecordingUrlHandler: a desktop's default handler for http, https and mailto
// URLs, as a test registers one: a desktop entry under the given XDG data
// directory that appends each URL it is given to a file, named the default for
// the three schemes in the given XDG config directory. GIO reads those directories from
// XDG_DATA_HOME and XDG_CONFIG_HOME (testing/headless gives each test its own).
//
//   testing::RecordingUrlHandler browser(getenv("XDG_DATA_HOME"), getenv("XDG_CONFIG_HOME"));
//   GioUrlOpener().openURL("https://outside.example/");
//   ... browser.opened() == {"https://outside.example/"} once the handler ran ...
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace harmonova::testing {

class RecordingUrlHandler {
 public:
  // Throws std::runtime_error when the files cannot be written.
  RecordingUrlHandler(const std::filesystem::path& dataHome, const std::filesystem::path& configHome);

  // Every URL the handler was started with so far, in order.
  [[nodiscard]] std::vector<std::string> opened() const;

 private:
  std::filesystem::path record_;
};

}  // namespace harmonova::testing
