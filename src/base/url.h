#pragma once
// Url: an absolute URL as the media rules read it. Parsing is strict
// RFC 3986 (Boost.URL) and keeps the text exactly as written: the scheme and
// host are not lower-cased, and an empty query "?" or fragment "#" is told
// apart from none. On top of that the accessors read the way the rules expect:
// the path percent-decoded without one trailing "/", query items decoded
// without reading '+' as a space.
//
// A plain value; any thread. No Boost type appears in this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harmonova {

// One name/value pair of a query; `value` is absent for an item without "=".
struct QueryItem {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

class Url {
 public:
  // parse()
  //
  // An absolute URL with a scheme (RFC 3986 "URI", fragment allowed), or
  // nothing: relative references, spaces, raw non-ASCII bytes, bad percent
  // escapes and port numbers too big for 64 bits are refused.
  //   Url::parse("https://a.example/x?y#z") -> a Url;   Url::parse("/x") -> nothing
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);

  // The absolute text exactly as parsed.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // As written, case kept: "HTTPS" stays "HTTPS".
  [[nodiscard]] const std::string& scheme() const noexcept { return scheme_; }
  // As written (still percent-encoded, case kept); "" when there is none.
  [[nodiscard]] const std::string& host() const noexcept { return host_; }
  // Absent when the URL has no port or an empty one ("https://a.example:/").
  [[nodiscard]] std::optional<std::uint64_t> port() const noexcept { return port_; }
  // Any user information, even an empty one ("https://@a.example"), counts.
  [[nodiscard]] bool hasUser() const noexcept { return hasUser_; }
  [[nodiscard]] bool hasPassword() const noexcept { return hasPassword_; }
  // "?" and "#" with nothing after them count as present.
  [[nodiscard]] bool hasQuery() const noexcept { return hasQuery_; }
  [[nodiscard]] bool hasFragment() const noexcept { return hasFragment_; }

  // path()
  //
  // Percent-decoded, without one trailing "/"; the root stays "/" and a URL
  // without a path gives "". A path that does not decode to valid UTF-8
  // gives "".
  //   "https://a.example/app/" -> "/app";  "https://a.example" -> ""
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // componentsPath()
  //
  // The whole path percent-decoded, a trailing "/" kept (as URL components
  // report it); "" when it does not decode to valid UTF-8.
  //   "https://a.example/watch/" -> "/watch/"
  [[nodiscard]] const std::string& componentsPath() const noexcept { return componentsPath_; }

  // queryItems()
  //
  // The query split at "&", each piece at its first "=", names and values
  // percent-decoded; '+' stays '+'. No query or an empty one gives no items.
  [[nodiscard]] std::vector<QueryItem> queryItems() const;

  // resolved()
  //
  // `reference` (for example an absolute path) resolved against this URL
  // (RFC 3986 section 5), or nothing when the reference does not parse.
  //   origin.resolved("/music/track/1") -> "https://a.example/music/track/1"
  [[nodiscard]] std::optional<Url> resolved(std::string_view reference) const;

  // appendingPathComponent()
  //
  // This URL with "/" (unless the path already ends in one) and `component`
  // added to its path; the component is percent-encoded where needed but its
  // "/" separators are kept. Query and fragment stay.
  //   "https://a.example".appendingPathComponent("music/search") -> "https://a.example/music/search"
  [[nodiscard]] std::optional<Url> appendingPathComponent(std::string_view component) const;

  // withQueryItems()
  //
  // This URL with its query replaced by `items` in order; characters a query
  // cannot hold, and "&", "=", "+" and "#" inside names and values, are
  // percent-encoded. Characters allowed in a query (":", "/", "?", "@" ...)
  // stay as they are.
  [[nodiscard]] std::optional<Url> withQueryItems(const std::vector<QueryItem>& items) const;

  // URLs are equal when their texts are.
  friend bool operator==(const Url& a, const Url& b) noexcept { return a.text_ == b.text_; }

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint64_t> port_;
  bool hasUser_ = false;
  bool hasPassword_ = false;
  bool hasQuery_ = false;
  bool hasFragment_ = false;
  std::string path_;
  std::string componentsPath_;
  std::string encodedQuery_;
};

}  // namespace harmonova
