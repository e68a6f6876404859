#pragma once
// Unicode text rules shared by the validators and the track record, built on
// ICU: regular-expression tests, user-perceived character (extended grapheme
// cluster) counting and capping, and the whitespace and control classes used
// to clean texts from files.
//
// Texts are UTF-8. Invalid UTF-8 never crashes: the pattern tests refuse it,
// the other functions read each bad sequence as U+FFFD.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/utf8.h>
#include <unicode/uversion.h>

// ICU's namespace is versioned; declare the one type this header names its way.
U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace harmonova {

// TextPattern
//
// One ICU regular expression, compiled once, case-sensitive, no flags. Meant
// to live in a function-local static so it is compiled once, thread-safely:
//   static const TextPattern kDigits("^[0-9]+$");
//   kDigits.matchesWhole("123") == true
// A pattern that does not compile is a programming error: std::logic_error.
class TextPattern {
 public:
  explicit TextPattern(std::string_view pattern);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  // True when the pattern is found somewhere in `text`. Note that "$" also
  // matches before one line break at the end. Invalid UTF-8 gives false.
  [[nodiscard]] bool search(std::string_view text) const;

  // True when the first match found spans all of `text`, so a trailing line
  // break is not accepted by "$". Invalid UTF-8 gives false.
  [[nodiscard]] bool matchesWhole(std::string_view text) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// isValidUtf8()
//
// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool isValidUtf8(std::string_view text) noexcept;

// withReplacementCharacters()
//
// `bytes` read as UTF-8 with every ill-formed sequence (also one cut at the
// end) replaced by U+FFFD. Valid UTF-8 comes back unchanged.
[[nodiscard]] std::string withReplacementCharacters(std::string_view bytes);

// graphemeCount()
//
// The number of user-perceived characters: "e" + U+0301 is one, a flag or a
// family emoji is one, "\r\n" is one.
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

// cappedGraphemes()
//
// The first `maximum` user-perceived characters of `text`; a text within the
// cap comes back unchanged.
[[nodiscard]] std::string cappedGraphemes(std::string_view text, std::size_t maximum);

// isUnicodeWhiteSpace()
//
// The Unicode White_Space property: the space separators, U+2028, U+2029,
// tab, U+000A to U+000D and U+0085.
[[nodiscard]] bool isUnicodeWhiteSpace(char32_t c) noexcept;

// isBlank()
//
// True when `text` holds nothing but white space (isUnicodeWhiteSpace(), line
// breaks included); so is the empty text. Ill-formed UTF-8 is not blank.
//   isBlank(" \u3000\n") == true;  isBlank(" a ") == false
[[nodiscard]] bool isBlank(std::string_view text) noexcept;

// isControlOrFormat()
//
// General category Cc (controls) or Cf (format characters such as U+200B).
[[nodiscard]] bool isControlOrFormat(char32_t c) noexcept;

// forEachScalar()
//
// Calls `f(c, bytes)` for each character of `text` in order, with its UTF-8
// bytes. Meant for valid UTF-8 (see withReplacementCharacters()); an
// ill-formed sequence is handed over as U+FFFD with its bytes.
//   forEachScalar("aж", f) calls f(U'a', "a"), f(U'ж', "ж")
template <class F>
void forEachScalar(std::string_view text, F&& f) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    f(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c),
      text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

}  // namespace harmonova
