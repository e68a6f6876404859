// JsonFileUserDefaults: the user defaults as one JSON object in a file,
// by default $XDG_CONFIG_HOME/harmonova/defaults.json.
//
// Each key maps to its bytes: a JSON string when they are UTF-8 text (the
// stored settings are JSON the callers encode), else {"base64": "..."} in
// canonical padded base64. The file is read once when the store is made (at
// most kMaximumFileBytes); every setData() rewrites it atomically (a reader
// sees the old file or the new one), with mode 0600 in a directory made 0700.
//
// Nothing the user had is overwritten unseen. A file that is larger than
// kMaximumFileBytes, is not a regular file, or is not such an object is moved
// aside to "defaults.json.unreadable-<time>" and the store starts empty. A
// file that cannot be opened for any reason but its absence (EMFILE, EACCES)
// or read, or that cannot be moved aside, is left as it is: the store serves
// the defaults and writes nothing in this run. A write that fails, or is not
// made, leaves the value in memory for this run. Making the store never
// throws. Main loop only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_defaults.h"

namespace harmonova {

class JsonFileUserDefaults final : public UserDefaults {
 public:
  // The largest file read: the largest stored value is a few KiB.
  static constexpr std::size_t kMaximumFileBytes = 1 << 20;

  JsonFileUserDefaults();
  explicit JsonFileUserDefaults(std::filesystem::path file);

  [[nodiscard]] std::optional<std::string> data(std::string_view key) const override;
  void setData(std::string_view key, std::string bytes) override;

  [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

 private:
  void load() noexcept;
  void moveAside();
  void save() const;

  const std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;
  // False for a run whose file was left as it is.
  bool writable_ = true;
};

}  // namespace harmonova
