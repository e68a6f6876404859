#pragma once
// ASCII case rules for protocol texts (header names, media types, file
// extensions, cookie domains): only A-Z and a-z are folded, every other byte
// (UTF-8 included) is compared and kept as it is. Any thread.

#include <string>
#include <string_view>

namespace harmonova {

// equalsIgnoringAsciiCase()
//
// True when `a` and `b` are equal once A-Z are folded to a-z.
//   equalsIgnoringAsciiCase("Content-Type", "content-type") == true
//   equalsIgnoringAsciiCase("É", "é") == false
[[nodiscard]] constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// asciiLowercased()
//
// `text` with A-Z turned to a-z.
//   asciiLowercased("Audio/MPEG") == "audio/mpeg"
[[nodiscard]] inline std::string asciiLowercased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// asciiUppercased()
//
// `text` with a-z turned to A-Z.
//   asciiUppercased("0f8fad5b-d9cb") == "0F8FAD5B-D9CB"
[[nodiscard]] inline std::string asciiUppercased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace harmonova
