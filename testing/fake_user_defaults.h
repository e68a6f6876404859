// FakeUserDefaults: user defaults held in memory, with every write recorded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/user_defaults.h"

namespace harmonova::testing {

// Starts empty unless seeded with set(). Test thread only.
class FakeUserDefaults final : public UserDefaults {
 public:
  struct Write {
    std::string key;
    std::string bytes;
    bool operator==(const Write&) const = default;
  };

  [[nodiscard]] std::optional<std::string> data(std::string_view key) const override {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  void setData(std::string_view key, std::string bytes) override {
    writes_.push_back({std::string(key), bytes});
    values_.insert_or_assign(std::string(key), std::move(bytes));
  }

  // Seeds `key` as if an earlier run had stored it; not recorded as a write.
  void set(std::string_view key, std::string bytes) { values_.insert_or_assign(std::string(key), std::move(bytes)); }
  // Every setData() call, in order.
  [[nodiscard]] const std::vector<Write>& writes() const { return writes_; }
  void clearWrites() { writes_.clear(); }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<Write> writes_;
};

}  // namespace harmonova::testing
