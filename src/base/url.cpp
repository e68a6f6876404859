/*
 * Splits an absolute URL into stored strings and flags, and derives new URLs from it. Url::parse()
 * fills the fields; the deriving methods parse text_ again, build the new address with Boost.URL
 * and send its text back through parse(), so a result passes the same checks and its fields agree
 * with its text. The query is stored encoded and decoded on each queryItems() call.
 */
#include "base/url.h"

#include <charconv>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include "base/text.h"

namespace harmonova {
namespace {

namespace urls = boost::urls;

// What may stand unescaped in one query name or value: the query characters
// without the item separators "&", "=" and the '+' some readers take as space.
constexpr urls::grammar::lut_chars kQueryItemChars = urls::unreserved_chars + "!$'()*,;:@/?";
// A path component keeps its "/" separators.
constexpr urls::grammar::lut_chars kPathChars = urls::pchars + '/';

std::string decoded(std::string_view encoded) {
  // The parser has already checked every escape, so this cannot fail.
  const auto pct = urls::make_pct_string_view(encoded);
  return pct ? pct->decode() : std::string();
}

// Drops one slash at most: "/a//" becomes "/a/", and the size test keeps the root "/".
std::string trimmedPath(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  const auto view = urls::parse_uri(text);
  if (!view) return std::nullopt;
  // After an authority a path is empty or starts with "/" (RFC 3986, 3.3);
  // Boost.URL 1.81 reads "https://h.example:443evil" as port 443 and path "evil".
  if (view->has_authority() && !view->encoded_path().empty() && !view->encoded_path().starts_with('/')) {
    return std::nullopt;
  }
  Url url;
  url.text_ = std::string(view->buffer());
  url.scheme_ = std::string(view->scheme());
  url.host_ = std::string(view->encoded_host());
  if (view->has_port() && !view->port().empty()) {
    const std::string_view digits = view->port();
    std::uint64_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The URL grammar sets no limit on the digits; a port above 2^64 - 1 makes from_chars report
    // an error, and the whole URL is refused.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    url.port_ = port;
  }
  url.hasUser_ = view->has_userinfo();
  url.hasPassword_ = view->has_password();
  url.hasQuery_ = view->has_query();
  url.hasFragment_ = view->has_fragment();
  url.encodedQuery_ = std::string(view->encoded_query());
  std::string path = view->path();
  if (isValidUtf8(path)) {
    // trimmedPath() works on a copy, so it has to run before path is moved from.
    url.path_ = trimmedPath(path);
    url.componentsPath_ = std::move(path);
  }
  return url;
}

std::vector<QueryItem> Url::queryItems() const {
  std::vector<QueryItem> items;
  if (encodedQuery_.empty()) return items;
  std::string_view rest = encodedQuery_;
  while (true) {
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its item.
    // "a=1&b&c=x=y" gives a with "1", b without a value and c with "x=y"; "a&" gives a second item
    // with an empty name.
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const std::size_t eq = piece.find('=');
    QueryItem item{decoded(piece.substr(0, eq)), std::nullopt};
    if (eq != std::string_view::npos) item.value = decoded(piece.substr(eq + 1));
    items.push_back(std::move(item));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return items;
}

std::optional<Url> Url::resolved(std::string_view reference) const {
  const auto base = urls::parse_uri(text_);
  const auto ref = urls::parse_uri_reference(reference);
  if (!base || !ref) return std::nullopt;
  urls::url out;
  if (!urls::resolve(*base, *ref, out)) return std::nullopt;
  return parse(out.buffer());
}

std::optional<Url> Url::appendingPathComponent(std::string_view component) const {
  const auto base = urls::parse_uri(text_);
  if (!base) return std::nullopt;
  urls::url out(*base);
  std::string path(out.encoded_path());
  // The existing path stays encoded, so its escapes are not encoded twice. "/app" plus "x y" gives
  // "/app/x%20y"; a component that starts with "/" adds a second slash.
  if (path.empty() || path.back() != '/') path += '/';
  path += urls::encode(component, kPathChars);
  out.set_encoded_path(path);
  return parse(out.buffer());
}

std::optional<Url> Url::withQueryItems(const std::vector<QueryItem>& items) const {
  const auto base = urls::parse_uri(text_);
  if (!base) return std::nullopt;
  std::string query;
  for (const QueryItem& item : items) {
    // By position, not by what was built: a leading item may be empty.
    if (&item != &items.front()) query += '&';
    query += urls::encode(item.name, kQueryItemChars);
    // An absent value writes the name alone and an empty one writes the name and "=", so
    // queryItems() can tell them apart again.
    if (item.value) query += '=' + urls::encode(*item.value, kQueryItemChars);
  }
  urls::url out(*base);
  out.set_encoded_query(query);
  return parse(out.buffer());
}

}  // namespace harmonova
