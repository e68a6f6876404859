#pragma once
// PortableProfileFile: the one definition of a valid profile export file.
// The page hands over its profile document with a file name and an export id;
// before anything touches the disk, the share checks all three here and gets
// back the bytes to write.
//
// Only the top-level form is checked; what "music", "wave" and "tools" hold
// belongs to the web application. Pure functions, no state; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace harmonova::PortableProfileFile {

// The largest accepted document, in UTF-8 bytes.
inline constexpr std::int64_t maximumBytes = 750000;

// data()
//
// Checks, in this order, and returns `json`'s own bytes unchanged (never a
// re-serialisation: whitespace, key order and number spelling are the page's):
//   - `filename` is exactly "Harmonova-profile-" + 4 digits + "-" + 2 digits +
//     "-" + 2 digits + ".json" (the date itself is not checked);
//   - `operationID` is a lower-case UUID;
//   - `json` holds 1 to `maximumBytes` bytes (tested before any parsing);
//   - `json` is a JSON object with at least the keys "format" (the text
//     "harmonova-profile"), "version" (a number equal to 1, never a Boolean),
//     "exportedAt" (any value, null too), and "music", "wave", "tools" (each a
//     JSON object). Other keys are allowed and kept.
// Every refusal throws UserError with the one fixed text
// "Не удалось подготовить файл профиля. Проверь формат и размер данных.".
//   data(R"({"format":"harmonova-profile",...})", "Harmonova-profile-2024-01-31.json", uuid)
[[nodiscard]] std::string data(std::string_view json, std::string_view filename, std::string_view operationID);

}  // namespace harmonova::PortableProfileFile
