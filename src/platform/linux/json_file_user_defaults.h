// JsonFileUserDefaults: the user defaults as one JSON object in a file,
// by default $XDG_CONFIG_HOME/harmonova/defaults.json.
//
// Each key maps to its bytes: a JSON string when they are UTF-8 text (the
// stored settings are JSON the callers encode), else {"base64": "..."}. The
// file is read once when the store is made; every setData() rewrites it
// atomically (a reader sees the old file or the new one), with mode 0600 in a
// directory made 0700. A file that is not such an object is moved aside to
// "defaults.json.unreadable-<time>" and the store starts empty, so nothing the
// user had is overwritten unseen. A write that fails leaves the value in memory
// for this run. Main loop only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_defaults.h"

namespace harmonova {

class JsonFileUserDefaults final : public UserDefaults {
 public:
  JsonFileUserDefaults();
  explicit JsonFileUserDefaults(std::filesystem::path file);

  [[nodiscard]] std::optional<std::string> data(std::string_view key) const override;
  void setData(std::string_view key, std::string bytes) override;

  [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

 private:
  void load();
  void save() const;

  const std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace harmonova
