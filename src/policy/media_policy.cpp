/*
 * Judges text and untyped JSON that come from outside, and gives back either a verdict or a value
 * in one fixed form. The URL checks parse first, then compare scheme, host, port and credentials,
 * and match the path against a whole-text pattern last. Stricter checks build on wider ones:
 * bridgePage() on ownPage(), preparation() on audio(), referenceIdentifier() on sourceURL(), and
 * the JSON numbers on number(). The shared state is function-local statics, the origin and the
 * patterns, built on first use and then read.
 */
#include "policy/media_policy.h"

#include <cmath>
#include <stdexcept>

#include "base/text.h"
#include "service_host.h"

namespace harmonova::MediaPolicy {
namespace {

constexpr std::string_view kCatalogHost = "soundcloud.com";
constexpr std::string_view kCatalogWwwHost = "www.soundcloud.com";
constexpr std::size_t kMaxSourceURLLength = 500;
constexpr double kMaxSeconds = 86400;
// Up to this bound a double holds every whole number exactly. 9007199254740993 would round to 2^53
// on conversion, which is above the bound and so still refused.
constexpr double kMaxRequestID = 9007199254740991.0;
// Well below 2^53, so the casts to integer types in accountID() give exactly this number.
constexpr double kMaxAccountID = 999999999999999.0;

bool serviceRules(const Url& url) {
  const std::optional<std::uint64_t> port = url.port();
  return url.scheme() == "https" && url.host() == origin().host() && (!port || *port == 443) && !url.hasUser() &&
         !url.hasPassword();
}

// Infinity would pass this test, so callers hand in values that number() has found finite.
bool whole(double d) { return std::trunc(d) == d; }

// `from` must not be empty: an empty text is found at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

const Url& origin() {
  // If the initialiser throws, the static stays unset and the next call tries again.
  static const Url kOrigin = [] {
    // A setting such as "host/x" parses, but leaves the path "/x" and is refused below.
    std::optional<Url> url = Url::parse(std::string("https://") + build::kServiceHost);
    // The host is fixed at build time; a value that forms no URL is a build fault.
    if (!url || url->host().empty() || !url->path().empty()) {
      throw std::logic_error("HARMONOVA_SERVICE_HOST does not form an https origin");
    }
    return *std::move(url);
  }();
  return kOrigin;
}

bool ownPage(const std::optional<Url>& url) { return url && serviceRules(*url); }

bool bridgePage(const std::optional<Url>& url) {
  // Must come first: it also ensures that the URL is present before its path is read.
  if (!ownPage(url)) return false;
  const std::string& path = url->path();
  // Two tests, because the bare prefix "/app" would also let "/apple" through.
  return path == "/app" || path.starts_with("/app/");
}

double replayPosition(bool ended, double position, double duration) {
  if (!std::isfinite(position) || !(position > 0)) return 0;
  if (ended) return 0;
  // An unknown duration (NaN, infinite, 0 or negative) skips this test and keeps the position. For
  // a duration of 0.1 s or less the limit is not above 0, so such a track restarts at 0.
  if (std::isfinite(duration) && duration > 0 && position >= duration - 0.1) return 0;
  return position;
}

bool identifier(std::string_view text) {
  static const TextPattern kPattern("^[1-9][0-9]{0,15}$");
  return kPattern.matchesWhole(text);
}

std::optional<std::string> sourceURL(std::string_view text) {
  // Bytes, not characters: a longer text that is still within 500
  // characters holds non-ASCII and cannot parse as a URL anyway.
  if (text.size() > kMaxSourceURLLength) return std::nullopt;
  const std::optional<Url> url = Url::parse(text);
  if (!url || url->scheme() != "https") return std::nullopt;
  if (url->host() != kCatalogHost && url->host() != kCatalogWwwHost) return std::nullopt;
  const std::optional<std::uint64_t> port = url->port();
  // A bare "?" or "#" at the end counts as a query or fragment too.
  if ((port && *port != 443) || url->hasUser() || url->hasPassword() || url->hasQuery() || url->hasFragment()) {
    return std::nullopt;
  }
  static const TextPattern kPath("^/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/?$");
  std::string path = url->path();
  // Matched before the slash is cut, so "/a/b/" passes and "/a/b//" does not.
  if (!kPath.matchesWhole(path)) return std::nullopt;
  if (path.ends_with('/')) path.pop_back();
  return "https://" + std::string(kCatalogHost) + path;
}

bool referenceIdentifier(std::string_view text) {
  if (!text.starts_with("ref:")) return false;
  const std::string_view rest = text.substr(4);
  const std::optional<std::string> canonical = sourceURL(rest);
  return canonical && *canonical == rest;
}

bool localIdentifier(std::string_view text) {
  static const TextPattern kPattern("^local:[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$");
  return kPattern.matchesWhole(text);
}

std::optional<std::string> accountID(const Json* value) {
  if (!isJsonNumber(value)) return std::nullopt;
  // Integers are read as integers so no digit is lost on the way to double.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // Compared as unsigned, so 18446744073709551615 is refused as too large and does not wrap to a
    // negative number.
    if (n < 1 || n > static_cast<std::uint64_t>(kMaxAccountID)) return std::nullopt;
    return std::to_string(n);
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n < 1 || n > static_cast<std::int64_t>(kMaxAccountID)) return std::nullopt;
    return std::to_string(n);
  }
  const std::optional<double> d = number(value);
  if (!d || !whole(*d) || *d < 1 || *d > kMaxAccountID) return std::nullopt;
  // Converted to an integer first, since std::to_string of the double 42 would write "42.000000".
  return std::to_string(static_cast<std::int64_t>(*d));
}

std::optional<Url> audio(std::string_view text) {
  std::optional<Url> url = Url::parse(text);
  if (!url || !serviceRules(*url) || url->hasQuery() || url->hasFragment()) return std::nullopt;
  static const TextPattern kPath("^/music/audio/[1-9][0-9]{0,15}/[a-f0-9]{24}\\.mp3$");
  if (!kPath.matchesWhole(url->path())) return std::nullopt;
  return url;
}

bool secret(std::string_view text) {
  static const TextPattern kPattern("^[a-zA-Z0-9_-]{43}$");
  return kPattern.matchesWhole(text);
}

std::optional<Url> preparation(std::string_view audioText) {
  const std::optional<Url> url = audio(audioText);
  if (!url) return std::nullopt;
  std::string path = url->path();
  // audio() has fixed the shape of the path: the id is digits and the name hexadecimal, so both
  // replacements find exactly one place. "/music/audio/7/<hex>.mp3" becomes
  // "/music/prepare/7/<hex>".
  replaceAll(path, "/music/audio/", "/music/prepare/");
  replaceAll(path, ".mp3", "");
  return origin().resolved(path);
}

std::optional<Url> verification(std::string_view text, std::string_view code) {
  static const TextPattern kCode("^[a-zA-Z0-9_-]{12}$");
  if (!kCode.matchesWhole(code)) return std::nullopt;
  std::optional<Url> url = Url::parse(text);
  if (!url || !serviceRules(*url) || url->path() != "/connect" || url->hasFragment()) return std::nullopt;
  const std::vector<QueryItem> items = url->queryItems();
  // `code` has 12 characters by now, so an item without a value cannot equal it.
  if (items.size() != 1 || items[0].name != "code" || items[0].value != code) return std::nullopt;
  return url;
}

double time(const Json* value) {
  const std::optional<double> d = number(value);
  // number() has already dropped infinity, which therefore gives 0 and not 86400. -5 gives 0,
  // 86401 gives 86400.
  return d ? std::fmax(0.0, std::fmin(kMaxSeconds, *d)) : 0.0;
}

std::optional<double> number(const Json* value) {
  if (!isJsonNumber(value)) return std::nullopt;
  const auto d = value->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::int64_t> queueIndex(const Json* value) {
  const std::optional<double> d = number(value);
  // The range is tested before the cast, which is undefined for a double that does not fit the
  // integer type.
  if (!d || *d < 0 || *d >= 200 || !whole(*d)) return std::nullopt;
  return static_cast<std::int64_t>(*d);
}

std::optional<std::int64_t> requestID(const Json* value) {
  const std::optional<double> d = number(value);
  if (!d || *d < 1 || *d > kMaxRequestID || !whole(*d)) return std::nullopt;
  return static_cast<std::int64_t>(*d);
}

}  // namespace harmonova::MediaPolicy
