/*
 * Holds the settings in a map that answers reads without touching the disk, and writes the whole
 * map back on each change. The constructor runs load(), which takes over a file's content as a
 * whole or not at all; after that setData() changes the map first and then calls save().
 * decodeValue() and encodeValue() are the two directions of the file's value format and have to
 * stay in step.
 */
#include "platform/linux/json_file_user_defaults.h"

#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/json.h"
#include "platform/linux/xdg_directories.h"

namespace harmonova {
namespace {

// Deep enough for any settings object a caller stores as text; the values
// themselves are strings, so the file is two levels deep.
constexpr std::size_t kMaxDepth = 4;

// Accepts a string or an object whose single member is a "base64" string. Other shapes give
// nullopt, which makes load() reject the file.
std::optional<std::string> decodeValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.size() == 1 && value.contains("base64") && value["base64"].is_string()) {
    const std::string text = value["base64"].get<std::string>();
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return out;
  }
  return std::nullopt;
}

// Validation with an explicit length also fails on an embedded NUL, so such bytes go to base64
// too. The two bytes FF FE become {"base64": "//4="}.
Json encodeValue(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  Json out = Json::object({{"base64", std::string(text)}});
  g_free(text);
  return out;
}

}  // namespace

JsonFileUserDefaults::JsonFileUserDefaults() : JsonFileUserDefaults(xdg::configHome() / "harmonova" / "defaults.json") {}

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

// A key stored with empty bytes gives an empty string, not nullopt.
std::optional<std::string> JsonFileUserDefaults::data(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void JsonFileUserDefaults::setData(std::string_view key, std::string bytes) {
  values_.insert_or_assign(std::string(key), std::move(bytes));
  save();
}

void JsonFileUserDefaults::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // no file yet
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Filled apart from values_, so a bad entry halfway through leaves nothing half loaded.
  std::map<std::string, std::string, std::less<>> values;
  std::optional<Json> parsed = parseJson(text, kMaxDepth);
  bool valid = parsed && parsed->is_object();
  if (valid) {
    for (const auto& [key, value] : parsed->items()) {
      std::optional<std::string> bytes = decodeValue(value);
      if (!bytes) {
        valid = false;
        break;
      }
      values.emplace(key, std::move(*bytes));
    }
  }
  if (valid) {
    values_ = std::move(values);
    return;
  }
  std::error_code ignored;
  std::filesystem::path aside = file_;
  // += appends to the file name without a path separator; the time is in microseconds, which keeps
  // names from separate runs apart.
  aside += ".unreadable-" + std::to_string(g_get_real_time());
  std::filesystem::rename(file_, aside, ignored);
}

void JsonFileUserDefaults::save() const {
  Json object = Json::object();
  for (const auto& [key, bytes] : values_) object[key] = encodeValue(bytes);
  try {
    const std::filesystem::path directory = file_.parent_path();
    std::error_code error;
    // Parents get the default mode and just the last directory is made with 0700; a directory that
    // already exists keeps its mode.
    if (!std::filesystem::exists(directory, error)) {
      std::filesystem::create_directories(directory.parent_path(), error);
      ::mkdir(directory.c_str(), 0700);
    }
    AtomicFile::write(file_, object.dump(2) + "\n");
    ::chmod(file_.c_str(), 0600);
  } catch (const std::exception&) {
    // Kept in memory for this run; the next write tries again.
  }
}

}  // namespace harmonova
