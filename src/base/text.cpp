/*
 * Answers questions about UTF-8 text with ICU: whether a pattern matches, how many user-perceived
 * characters there are, what class a character has. Pattern and grapheme functions convert to
 * UTF-16 first, so ICU's offsets index that copy and not the UTF-8 bytes, while validity and
 * blankness are decided by walking the bytes. The pattern tests check validity before converting,
 * because conversion turns ill-formed bytes into U+FFFD. The grapheme functions share one break
 * iterator per thread and must give it their own text before moving it.
 */
#include "base/text.h"

#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace harmonova {
namespace {

// A character break iterator per thread: creating one per call is slow, and
// one instance must not be shared between threads.
icu::BreakIterator& characterBreaks() {
  // If creation throws, the variable counts as uninitialised and the thread's next call tries
  // again.
  thread_local const std::unique_ptr<icu::BreakIterator> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character break iterator unavailable");
    return made;
  }();
  return *breaks;
}

// The UTF-16 offset just past the first `maximum` grapheme clusters, or -1
// when the text has no more than `maximum` of them.
int32_t capOffset(const icu::UnicodeString& text, std::size_t maximum) {
  icu::BreakIterator& breaks = characterBreaks();
  breaks.setText(text);
  int32_t boundary = breaks.first();
  // With a maximum of 3, "abcdef" stops at offset 3 and is cut there, while "abc" also stops at 3,
  // its length, and gives -1. A maximum of 0 skips the loop and gives 0 for a non-empty text.
  for (std::size_t kept = 0; kept < maximum; ++kept) {
    boundary = breaks.next();
    if (boundary == icu::BreakIterator::DONE) return -1;
  }
  return boundary < text.length() ? boundary : -1;
}

}  // namespace

TextPattern::TextPattern(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  pattern_.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0, where,
      status));
  if (U_FAILURE(status) || !pattern_) throw std::logic_error("bad pattern: " + std::string(pattern));
}

// Defined here because deleting the pattern needs the complete RegexPattern type, which the header
// only declares.
TextPattern::~TextPattern() = default;

namespace {

// Runs one search; gives the UTF-16 range of the first match through the
// out-parameters and whether there was one.
bool firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& input, int32_t& start, int32_t& end) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return false;
  start = matcher->start(status);
  end = matcher->end(status);
  return U_SUCCESS(status);
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool TextPattern::search(std::string_view text) const {
  if (!isValidUtf8(text)) return false;
  const icu::UnicodeString input = unicode(text);
  int32_t start = 0;
  int32_t end = 0;
  return firstMatch(*pattern_, input, start, end);
}

bool TextPattern::matchesWhole(std::string_view text) const {
  if (!isValidUtf8(text)) return false;
  const icu::UnicodeString input = unicode(text);
  int32_t start = 0;
  int32_t end = 0;
  // Only the first match counts: "a|ab" on "ab" finds 0 to 1 against a length of 2 and fails,
  // though the second branch would cover the text.
  return firstMatch(*pattern_, input, start, end) && start == 0 && end == input.length();
}

bool isValidUtf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // A size that does not survive the narrowing to int32_t is refused, which also keeps such texts
  // from unicode() in the pattern tests.
  if (static_cast<std::size_t>(length) != text.size()) return false;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string withReplacementCharacters(std::string_view bytes) {
  std::string out;
  unicode(bytes).toUTF8String(out);
  return out;
}

std::size_t graphemeCount(std::string_view text) {
  const icu::UnicodeString unicodeText = unicode(text);
  icu::BreakIterator& breaks = characterBreaks();
  breaks.setText(unicodeText);
  std::size_t count = 0;
  for (breaks.first(); breaks.next() != icu::BreakIterator::DONE;) ++count;
  return count;
}

std::string cappedGraphemes(std::string_view text, std::size_t maximum) {
  const icu::UnicodeString unicodeText = unicode(text);
  const int32_t offset = capOffset(unicodeText, maximum);
  // Only a text that is really cut goes through UTF-16 and back; one within the cap keeps its
  // bytes, even ill-formed ones.
  if (offset < 0) return std::string(text);
  std::string out;
  unicodeText.tempSubString(0, offset).toUTF8String(out);
  return out;
}

bool isUnicodeWhiteSpace(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool isBlank(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT reports an ill-formed sequence with a negative c, so the sign is tested before the
    // cast to char32_t.
    if (c < 0 || !isUnicodeWhiteSpace(static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool isControlOrFormat(char32_t c) noexcept {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

}  // namespace harmonova
