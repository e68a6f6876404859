#include "policy/imported_audio_metadata.h"

#include <string>

#include <gtest/gtest.h>

#include "base/text.h"

namespace harmonova {
namespace {

TEST(ImportedAudioMetadata, CleansTexts) {
  struct Case {
    const char* what;
    std::string raw;
    std::string want;
  };
  const Case kCases[] = {
      {"whitespace runs fold", "  Big \t Song\n\nTwo  ", "Big Song Two"},
      {"unicode spaces fold", "a\xe2\x80\x83\xe3\x80\x80" "b\xe2\x80\xa8" "c", "a b c"},  // em space, ideographic space, U+2028
      {"controls dropped inside words", "ab\x01" "c\x7f", "abc"},
      {"format characters dropped", "a\xe2\x80\x8b" "b\xef\xbb\xbf", "ab"},  // U+200B, U+FEFF
      {"next line is whitespace", "a\xc2\x85" "b", "a b"},                  // U+0085 is Cc and whitespace
      {"bad bytes become U+FFFD", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"letters kept", "Песня \xf0\x9f\x8e\xb5", "Песня \xf0\x9f\x8e\xb5"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ImportedAudioMetadata(c.raw, "x", "f").title, c.want) << c.what;
    EXPECT_EQ(ImportedAudioMetadata("t", c.raw, "f").artist, c.want) << c.what;
  }
}

TEST(ImportedAudioMetadata, Fallbacks) {
  const ImportedAudioMetadata none(std::nullopt, std::nullopt, "  file name ");
  EXPECT_EQ(none.title, "file name");
  EXPECT_EQ(none.artist, "Локальная музыка");

  // Only controls and spaces: as good as nothing.
  EXPECT_EQ(ImportedAudioMetadata(" \x01\t\xe2\x80\x8b ", "a", "fallback").title, "fallback");
  EXPECT_EQ(ImportedAudioMetadata("", "", "").title, "Локальная запись");
  EXPECT_EQ(ImportedAudioMetadata("", "", "\x02 ").title, "Локальная запись");
  EXPECT_EQ(ImportedAudioMetadata("t", " \n ", "f").artist, "Локальная музыка");
  EXPECT_EQ(ImportedAudioMetadata("t", "a", "f"), ImportedAudioMetadata("t ", " a", "g"));
}

TEST(ImportedAudioMetadata, LongTextsAreCutInBytesThenCharacters) {
  // 4095 ASCII bytes and a two-byte letter: the cut at 4096 bytes splits it.
  const std::string split = std::string(4095, 'a') + "\xd0\xb6" + "tail";
  const std::string kept = ImportedAudioMetadata(split, "a", "f").title;
  EXPECT_EQ(kept, std::string(300, 'a'));

  // Words beyond the first 4096 bytes never count, even once spaces fold.
  std::string spaced = std::string(4096, ' ') + "lost";
  EXPECT_EQ(ImportedAudioMetadata(spaced, "a", "f").title, "f");

  // The half letter at the cut becomes U+FFFD.
  const std::string nearCut = std::string(4090, ' ') + "ab" + "\xd0\xb6\xd0\xb6";  // 4096 bytes
  EXPECT_EQ(ImportedAudioMetadata(nearCut, "a", "f").title, "ab\xd0\xb6\xd0\xb6");
  EXPECT_EQ(ImportedAudioMetadata(" " + nearCut, "a", "f").title, "ab\xd0\xb6\xef\xbf\xbd");

  // 300 characters after cleaning, counted as user-perceived characters.
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "e\xcc\x81";
  const std::string capped = ImportedAudioMetadata(accents, "a", "f").title;
  EXPECT_EQ(graphemeCount(capped), 300u);
  EXPECT_EQ(capped, accents.substr(0, 900));
}

}  // namespace
}  // namespace harmonova
