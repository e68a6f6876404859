#include "base/text.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace harmonova {
namespace {

// "e" + combining acute accent: two scalars, one character.
const std::string kAccentedE = "e\xcc\x81";
// Family emoji: man, ZWJ, woman, ZWJ, girl.
const std::string kFamily = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
// Regional indicators R and U: one flag.
const std::string kFlag = "\xf0\x9f\x87\xb7\xf0\x9f\x87\xba";

TEST(TextPattern, SearchAndWholeMatchDifferOnTrailingLineBreak) {
  static const TextPattern kDigits("^[0-9]+$");
  EXPECT_TRUE(kDigits.search("123"));
  EXPECT_TRUE(kDigits.search("123\n"));         // "$" may sit before a final line break
  EXPECT_FALSE(kDigits.matchesWhole("123\n"));  // but the match does not cover it
  EXPECT_TRUE(kDigits.matchesWhole("123"));
  EXPECT_FALSE(kDigits.matchesWhole(""));
  EXPECT_FALSE(kDigits.matchesWhole("12a"));
  EXPECT_FALSE(kDigits.search("1\xff"));  // invalid UTF-8 is refused, not read as U+FFFD
}

TEST(TextPattern, CaseSensitiveAndUnicodeAware) {
  static const TextPattern kHex("^[a-f0-9]{2}$");
  EXPECT_TRUE(kHex.matchesWhole("a0"));
  EXPECT_FALSE(kHex.matchesWhole("A0"));
  static const TextPattern kTwo("^..$");
  EXPECT_TRUE(kTwo.matchesWhole("\xd1\x8f\xd1\x8f"));  // two Cyrillic letters, four bytes
}

TEST(TextPattern, BadPatternIsAProgrammingError) { EXPECT_THROW(TextPattern("("), std::logic_error); }

TEST(Utf8, Validity) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("\xd0\xb0" + kFamily));
  const std::string kBad[] = {
      "\xff",              // never a UTF-8 byte
      "\xc3",              // cut sequence
      "\xc0\xaf",          // overlong "/"
      "\xed\xa0\x80",      // surrogate U+D800
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\x80",              // lone continuation byte
  };
  for (const std::string& text : kBad) EXPECT_FALSE(isValidUtf8(text)) << text;
}

TEST(Utf8, ReplacementCharacters) {
  EXPECT_EQ(withReplacementCharacters("abc"), "abc");
  EXPECT_EQ(withReplacementCharacters("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(withReplacementCharacters("a\xd0"), "a\xef\xbf\xbd");  // sequence cut at the end
}

TEST(Graphemes, CountUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case kCases[] = {
      {"", 0},
      {"abc", 3},
      {kAccentedE, 1},
      {kFamily, 1},
      {kFlag + kFlag, 2},
      {"\r\n", 1},
      {"\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f", 5},  // "песня"
  };
  for (const Case& c : kCases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

TEST(Graphemes, CapKeepsWholeCharacters) {
  EXPECT_EQ(cappedGraphemes("abcdef", 3), "abc");
  EXPECT_EQ(cappedGraphemes("abc", 3), "abc");
  EXPECT_EQ(cappedGraphemes("abc", 0), "");
  EXPECT_EQ(cappedGraphemes(kAccentedE + kAccentedE + kAccentedE, 2), kAccentedE + kAccentedE);
  EXPECT_EQ(cappedGraphemes("a" + kFamily + "b", 2), "a" + kFamily);
  EXPECT_EQ(cappedGraphemes("a\xff" "bc", 2), "a\xef\xbf\xbd");  // a bad byte counts as one U+FFFD
}

TEST(CharacterClasses, WhiteSpaceAndControls) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u2003', U'\u2028', U'\u2029',
                     U'\u3000'}) {
    EXPECT_TRUE(isUnicodeWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u200b', U'\u0000', U'_'}) EXPECT_FALSE(isUnicodeWhiteSpace(c)) << static_cast<unsigned>(c);

  for (char32_t c : {U'\u0000', U'\u0007', U'\u007f', U'\u200b', U'\u200e', U'\ufeff', U'\t'}) {
    EXPECT_TRUE(isControlOrFormat(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U' ', U'\u00a0', U'\u0301'}) EXPECT_FALSE(isControlOrFormat(c)) << static_cast<unsigned>(c);
}

TEST(CharacterClasses, BlankTexts) {
  struct Case {
    const char* text;
    bool blank;
  };
  const Case kCases[] = {
      {"", true},
      {" \t\r\n", true},
      {"\u2028\u3000\u00a0", true},  // line separator, ideographic and no-break space
      {" a ", false},
      {"\u200b", false},   // zero width space is a format character, not white space
      {" \xff ", false},   // ill-formed
  };
  for (const Case& c : kCases) EXPECT_EQ(isBlank(c.text), c.blank) << c.text;
}

// Patterns are shared between threads and break iterators are per thread;
// run both from several threads at once (the ThreadSanitizer build checks this).
TEST(TextStress, ConcurrentPatternsAndCaps) {
  static const TextPattern kWord("^[a-z]+$");
  // ICU loads its break rules on first use and publishes them through atomics
  // inside its own uninstrumented library, which ThreadSanitizer cannot see:
  // load them once here, before the threads start.
  ASSERT_EQ(cappedGraphemes("ab", 1), "a");
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 500; ++i) {
        if (!kWord.matchesWhole("abc") || kWord.matchesWhole("ab1")) ++failures[t];
        if (cappedGraphemes(kFamily + kFlag + "x", 2) != kFamily + kFlag) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace harmonova
