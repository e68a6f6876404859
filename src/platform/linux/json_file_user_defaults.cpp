#include "platform/linux/json_file_user_defaults.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/json.h"
#include "platform/linux/glib_log.h"
#include "platform/linux/xdg_directories.h"

namespace harmonova {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// Deep enough for any settings object a caller stores as text; the values
// themselves are strings, so the file is two levels deep.
constexpr std::size_t kMaxDepth = 4;

// The bytes of `text` when it is canonical padded base64: what encoding
// them gives back exactly. GLib's decoder itself skips what it cannot read.
std::optional<std::string> decodeBase64(const std::string& text) {
  gsize length = 0;
  g_autofree guchar* bytes = g_base64_decode(text.c_str(), &length);
  g_autofree gchar* again = g_base64_encode(bytes, length);
  if (text != again) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::optional<std::string> decodeValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.size() == 1 && value.contains("base64") && value["base64"].is_string()) {
    return decodeBase64(value["base64"].get<std::string>());
  }
  return std::nullopt;
}

Json encodeValue(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return Json::object({{"base64", std::string(text)}});
}

// The values of a whole file, when it is one object of valid values.
std::optional<Values> decodeFile(const std::string& text) {
  const std::optional<Json> parsed = parseJson(text, kMaxDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Values values;
  for (const auto& [key, value] : parsed->items()) {
    std::optional<std::string> bytes = decodeValue(value);
    if (!bytes) return std::nullopt;
    values.emplace(key, std::move(*bytes));
  }
  return values;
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

void JsonFileUserDefaults::load() noexcept {
  try {
    std::optional<std::string> text;
    {
      // Non-blocking, so that a FIFO in its place cannot hold the start up.
      const FileDescriptor file(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      if (!file.valid()) {
        // Only a missing file is "nothing stored yet"; any other failure
        // (EMFILE, EACCES) may hide the user's settings, so they stay as they are.
        writable_ = errno == ENOENT;
        return;
      }
      struct stat status {};
      if (::fstat(file.get(), &status) != 0) {
        writable_ = false;
        return;
      }
      if (S_ISREG(status.st_mode)) {
        text = file.readAtMost(kMaximumFileBytes);
        if (!text) {
          writable_ = false;
          return;
        }
      }
    }
    if (text && text->size() <= kMaximumFileBytes) {
      if (std::optional<Values> values = decodeFile(*text)) {
        values_ = std::move(*values);
        return;
      }
    }
    moveAside();
  } catch (const std::exception&) {
    // Out of memory: the defaults for this run, and the file as it is.
    values_.clear();
    writable_ = false;
  }
}

void JsonFileUserDefaults::moveAside() {
  std::filesystem::path aside = file_;
  aside += ".unreadable-" + std::to_string(g_get_real_time());
  std::error_code error;
  std::filesystem::rename(file_, aside, error);
  writable_ = !error;
  writeGLibLog(LogLevel::info,
               error ? "the settings file " + file_.string() + " is unusable and cannot be moved aside (" +
                           error.message() + "): it stays, and nothing is written to it this run"
                     : "the settings file " + file_.string() + " is unusable: kept as " + aside.filename().string());
}

void JsonFileUserDefaults::save() const {
  if (!writable_) return;
  Json object = Json::object();
  for (const auto& [key, bytes] : values_) object[key] = encodeValue(bytes);
  try {
    const std::filesystem::path directory = file_.parent_path();
    std::error_code error;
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
