/*
 * Pins the behaviour of Url through gtest cases, most of them tables of input text and expected
 * reading. Each test parses a text into an optional, asserts that it holds a value before
 * dereferencing it, and then compares the accessors. Parsing comes first, with what it accepts,
 * reads as present, decodes or refuses; the later tests build new URLs from a parsed one and
 * compare their text. Query items are checked in both directions, so that writing a list and
 * reading it again gives the same list.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace harmonova {
namespace {

TEST(Url, ReadsPartsAsWritten) {
  const std::optional<Url> url = Url::parse("HTTPS://user:pw@Host.Example:8443/a%20b/c/?x=1#frag");
  ASSERT_TRUE(url);
  // text() gives the input back with its letter case, escapes and trailing slash, so no normalised
  // form may replace it.
  EXPECT_EQ(url->text(), "HTTPS://user:pw@Host.Example:8443/a%20b/c/?x=1#frag");
  EXPECT_EQ(url->scheme(), "HTTPS");
  EXPECT_EQ(url->host(), "Host.Example");
  EXPECT_EQ(url->port(), 8443u);
  EXPECT_TRUE(url->hasUser());
  EXPECT_TRUE(url->hasPassword());
  EXPECT_TRUE(url->hasQuery());
  EXPECT_TRUE(url->hasFragment());
  // path() differs from the text in two ways here: "%20" is decoded to a space and the slash after
  // "c" is dropped.
  EXPECT_EQ(url->path(), "/a b/c");
}

TEST(Url, EmptyQueryFragmentAndUserCountAsPresent) {
  const std::optional<Url> url = Url::parse("https://@h.example:/p?#");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->hasUser());
  EXPECT_FALSE(url->hasPassword());
  EXPECT_EQ(url->port(), std::nullopt);  // "host:" names no port
  EXPECT_TRUE(url->hasQuery());
  EXPECT_TRUE(url->hasFragment());
  // A bare "?" makes hasQuery() true yet yields no items, so an empty list alone does not tell
  // that the query is absent.
  EXPECT_TRUE(url->queryItems().empty());

  const std::optional<Url> plain = Url::parse("https://h.example/p");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->hasUser());
  EXPECT_FALSE(plain->hasQuery());
  EXPECT_FALSE(plain->hasFragment());
  EXPECT_EQ(plain->port(), std::nullopt);
}

TEST(Url, PathDropsOneTrailingSlash) {
  struct Case {
    const char* text;
    const char* path;
    // The decoded path with its trailing slash kept, which is the one difference from `path` in
    // these rows.
    const char* componentsPath;
  };
  // At most one slash goes, and never the root's own: "/app//" becomes "/app/", while "/" stays
  // "/".
  const Case kCases[] = {
      {"https://h.example", "", ""},
      {"https://h.example/", "/", "/"},
      {"https://h.example/app/", "/app", "/app/"},
      {"https://h.example/app//", "/app/", "/app//"},
      {"https://h.example/a%2Fb", "/a/b", "/a/b"},  // decoded
      {"https://h.example/%FF", "", ""},            // decodes to invalid UTF-8
      {"https://h.example/a+b", "/a+b", "/a+b"},
  };
  for (const Case& c : kCases) {
    const std::optional<Url> url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->componentsPath(), c.componentsPath) << c.text;
  }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  const char* kBad[] = {
      "",                            // empty
      "/relative/path",              // no scheme
      "//h.example/x",               // network-path reference
      "https://h.example/a b",       // space
      "https://h.example/\xc3\xa9",  // raw non-ASCII
      "https://h.example/%zz",       // bad escape
      "https://h.example:99999999999999999999999/",  // port beyond 64 bits
      "1https://h.example",          // scheme must start with a letter
      "https://h.example/\xff",      // invalid UTF-8
      "https://h.example:443evil",   // a path after an authority must start with "/"
      "https://h.example:443.evil.example/app",  // likewise
  };
  for (const char* text : kBad) EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, QueryItemsDecodeWithoutPlusAsSpace) {
  // Items are split before they are decoded, so "%26%3D" becomes the value "&=" and not a new
  // separator. "flag" has no "=" and gets no value, whereas "empty=" gets an empty one; "=v" is an
  // item with an empty name.
  const std::optional<Url> url = Url::parse("https://h.example/?code=a+b&x=%26%3D&flag&=v&empty=");
  ASSERT_TRUE(url);
  const std::vector<QueryItem> want = {
      {"code", "a+b"}, {"x", "&="}, {"flag", std::nullopt}, {"", "v"}, {"empty", ""}};
  EXPECT_EQ(url->queryItems(), want);
}

TEST(Url, ResolvesAndAppends) {
  const std::optional<Url> origin = Url::parse("https://h.example");
  ASSERT_TRUE(origin);
  const std::optional<Url> resolved = origin->resolved("/music/track/12");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->text(), "https://h.example/music/track/12");
  EXPECT_FALSE(origin->resolved("a b"));

  // The origin has no path, so the slash between host and component has to be supplied.
  const std::optional<Url> appended = origin->appendingPathComponent("music/search");
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->text(), "https://h.example/music/search");
  // Here the base already ends in a slash, which must not be doubled; the space in the component
  // is written as "%20".
  const std::optional<Url> again = Url::parse("https://h.example/x/")->appendingPathComponent("y z");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), "https://h.example/x/y%20z");
}

TEST(Url, WithQueryItemsEncodesOnlyWhatMust) {
  const std::optional<Url> base = Url::parse("https://h.example/music/search");
  ASSERT_TRUE(base);
  const std::optional<Url> url =
      base->withQueryItems({{"q", "https://soundcloud.com/a/b"}, {"offset", "0"}, {"odd", "a&b=c+d e#"}});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text(), "https://h.example/music/search?q=https://soundcloud.com/a/b&offset=0&odd=a%26b%3Dc%2Bd%20e%23");
  // What was written reads back the same.
  const std::vector<QueryItem> want = {{"q", "https://soundcloud.com/a/b"}, {"offset", "0"}, {"odd", "a&b=c+d e#"}};
  EXPECT_EQ(url->queryItems(), want);
}

TEST(Url, WithQueryItemsKeepsEveryItemInOrder) {
  struct Case {
    // An item without a value is written as its bare name, so one with an empty name too leaves
    // nothing but its separator.
    std::vector<QueryItem> items;
    std::string query;
  };
  const Case kCases[] = {
      {{{"", std::nullopt}, {"a", "1"}}, "?&a=1"},  // a leading empty item keeps its "&"
      {{{"", std::nullopt}, {"", std::nullopt}, {"b", std::nullopt}}, "?&&b"},
      {{{"a", "1"}, {"", std::nullopt}}, "?a=1&"},
      {{{"", ""}, {"a", "1"}}, "?=&a=1"},
  };
  const std::optional<Url> base = Url::parse("https://h.example/x");
  ASSERT_TRUE(base);
  for (const Case& c : kCases) {
    const std::optional<Url> url = base->withQueryItems(c.items);
    ASSERT_TRUE(url) << c.query;
    EXPECT_EQ(url->text(), "https://h.example/x" + c.query);
    EXPECT_EQ(url->queryItems(), c.items) << c.query;
  }
  // A URL's own items survive a rebuild from them.
  const std::optional<Url> odd = Url::parse("a:?&b");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->withQueryItems(odd->queryItems())->text(), "a:?&b");
}

}  // namespace
}  // namespace harmonova
