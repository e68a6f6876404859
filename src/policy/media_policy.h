#pragma once
// MediaPolicy: the one place that decides whether a value from outside (the
// page, the service, a file) is acceptable: service pages and URLs, catalog
// page URLs, identifier forms, and numbers from untyped JSON. Every other
// component calls these instead of checking such values itself.
//
// The service rules: scheme exactly "https", host exactly the configured
// service host as written (no case folding, no normalisation), port absent or
// 443, no user or password part. Paths are read as `Url::path()` reads them.
// Every pattern must match the whole text; a trailing line break is refused.
//
// JSON arguments are `const Json*`, nullptr meaning absent (see json.h).
// Pure functions that never throw; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/url.h"

namespace harmonova::MediaPolicy {

// origin()
//
// "https://" + the service host (build setting HARMONOVA_SERVICE_HOST), no
// port, no path, no trailing slash. Built once on first use, thread-safely.
[[nodiscard]] const Url& origin();

// ownPage()
//
// True for a present URL that passes the service rules; path, query and
// fragment are not looked at.
[[nodiscard]] bool ownPage(const std::optional<Url>& url);

// bridgePage()
//
// An own page whose path is "/app" or lies below "/app/" (so ".../app/"
// counts, ".../apple" does not). Only these pages may use the bridge.
[[nodiscard]] bool bridgePage(const std::optional<Url>& url);

// replayPosition()
//
// Where to resume a track: 0 when `position` is not finite or not above 0,
// when `ended`, or when `duration` is finite and above 0 and `position` lies
// within its last 0.1 s; otherwise `position`.
//   replayPosition(false, 99.95, 100) == 0;  replayPosition(false, 99.8, 100) == 99.8
[[nodiscard]] double replayPosition(bool ended, double position, double duration);

// identifier()
//
// A catalog track id: 1 to 16 decimal digits without a leading zero.
[[nodiscard]] bool identifier(std::string_view text);

// sourceURL()
//
// The canonical page URL of a track on the outside catalog service: for an
// https URL of at most 500 characters on "soundcloud.com" or
// "www.soundcloud.com" (port none or 443, no user, password, query or
// fragment) whose path is two segments of [A-Za-z0-9_-], the text
// "https://soundcloud.com" + the path without a trailing "/".
//   sourceURL("https://www.soundcloud.com/a/b/") == "https://soundcloud.com/a/b"
[[nodiscard]] std::optional<std::string> sourceURL(std::string_view text);

// referenceIdentifier()
//
// "ref:" followed by a text that `sourceURL` gives back unchanged.
[[nodiscard]] bool referenceIdentifier(std::string_view text);

// localIdentifier()
//
// "local:" followed by a lower-case UUID (8-4-4-4-12 hexadecimal digits).
// Bare UUIDs (client, document, command ids) are tested as "local:" + uuid.
[[nodiscard]] bool localIdentifier(std::string_view text);

// accountID()
//
// For a JSON number that is a whole number 1 to 999999999999999, its
// decimal digits; otherwise nothing (Booleans, texts, fractions, negatives).
//   accountID(42.0) == "42"
[[nodiscard]] std::optional<std::string> accountID(const Json* value);

// audio()
//
// A service audio-file URL: the service rules, no query, no fragment, and the
// path "/music/audio/" + catalog id + "/" + 24 lower-case hex digits + ".mp3".
// Gives the parsed URL unchanged.
[[nodiscard]] std::optional<Url> audio(std::string_view text);

// secret()
//
// The form of a login token: exactly 43 of [a-zA-Z0-9_-].
[[nodiscard]] bool secret(std::string_view text);

// preparation()
//
// The prepare endpoint of an audio URL: origin + "/music/prepare/" + id +
// "/" + the 24 hex digits (no ".mp3"), or nothing when `audio` refuses it.
[[nodiscard]] std::optional<Url> preparation(std::string_view audioText);

// verification()
//
// The device-code confirmation page: `code` is exactly 12 of [a-zA-Z0-9_-],
// the URL passes the service rules, its path is "/connect", it has no
// fragment and its query is exactly one item "code" whose value is `code`.
// Gives the parsed URL unchanged.
[[nodiscard]] std::optional<Url> verification(std::string_view text, std::string_view code);

// time()
//
// Seconds: a finite JSON number clamped to 0 ... 86400; anything else is 0.
[[nodiscard]] double time(const Json* value);

// number()
//
// A finite JSON number (never a Boolean), as a double.
[[nodiscard]] std::optional<double> number(const Json* value);

// queueIndex()
//
// A whole JSON number 0 ... 199.
[[nodiscard]] std::optional<std::int64_t> queueIndex(const Json* value);

// requestID()
//
// A whole JSON number 1 ... 9007199254740991 (2^53 - 1). Request numbers,
// revisions and epochs all use this rule.
[[nodiscard]] std::optional<std::int64_t> requestID(const Json* value);

}  // namespace harmonova::MediaPolicy
