#include "policy/portable_profile_file.h"

#include <cstddef>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "base/user_error.h"
#include "policy/media_policy.h"

namespace harmonova::PortableProfileFile {

namespace {

// The profile's inner layout is the web application's and may grow; real
// exports nest a handful of levels. 512 leaves that layout ample room, so a
// genuine profile is never refused for its depth; the limit is only there so
// a hostile document cannot nest without end.
constexpr std::size_t kMaximumDepth = 512;

constexpr const char* kRefused = "Не удалось подготовить файл профиля. Проверь формат и размер данных.";

bool validName(std::string_view filename) {
  static const TextPattern kName("^Harmonova-profile-[0-9]{4}-[0-9]{2}-[0-9]{2}\\.json$");
  return kName.matchesWhole(filename);
}

bool validOperation(std::string_view operationID) {
  return MediaPolicy::localIdentifier("local:" + std::string(operationID));
}

bool validSize(std::string_view json) {
  return !json.empty() && json.size() <= static_cast<std::size_t>(maximumBytes);
}

bool validDocument(std::string_view json) {
  const std::optional<Json> document = parseJson(json, kMaximumDepth);
  if (!document || !document->is_object()) return false;
  for (const char* key : {"format", "version", "exportedAt", "music", "wave", "tools"}) {
    if (field(*document, key) == nullptr) return false;
  }
  const std::string* format = jsonText(field(*document, "format"));
  if (format == nullptr || *format != "harmonova-profile") return false;
  if (MediaPolicy::number(field(*document, "version")) != 1.0) return false;
  for (const char* key : {"music", "wave", "tools"}) {
    if (!field(*document, key)->is_object()) return false;
  }
  return true;
}

}  // namespace

std::string data(std::string_view json, std::string_view filename, std::string_view operationID) {
  // Name and id first: they are cheap, and the size bound keeps every
  // oversized document away from the parser.
  if (!validName(filename) || !validOperation(operationID) || !validSize(json) || !validDocument(json)) {
    throw UserError(kRefused);
  }
  return std::string(json);
}

}  // namespace harmonova::PortableProfileFile
