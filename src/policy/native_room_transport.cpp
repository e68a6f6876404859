/*
 * Turns an untyped JSON message into a checked room snapshot, or into nothing at the first rule it
 * breaks. make() checks identity and counters, then the two nested objects, then the playback
 * values and flags, and fills the result only once they have all passed. The file-local helpers
 * report a refusal as nullopt, nullptr or false. owner() and matches() then tie later messages to
 * a snapshot by room, document and epoch.
 */
#include "policy/native_room_transport.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <unicode/utf8.h>

#include "base/text.h"
#include "base/url.h"
#include "policy/media_policy.h"

namespace harmonova {
namespace {

constexpr double kMaximumSeconds = 86400;
// Counted in graphemes by cappedText(), not in bytes; the artist shares this limit.
constexpr std::size_t kMaximumTitle = 300;
constexpr std::size_t kMaximumCover = 2048;
constexpr std::size_t kMaximumLink = 500;

// Compared whole and with case, so an unlisted subdomain is refused.
constexpr std::array<std::string_view, 3> kSoundCloudHosts = {"soundcloud.com", "www.soundcloud.com",
                                                              "m.soundcloud.com"};
constexpr std::array<std::string_view, 3> kYouTubeHosts = {"music.youtube.com", "youtube.com",
                                                           "www.youtube.com"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& hosts, std::string_view host) {
  for (std::string_view h : hosts) {
    if (h == host) return true;
  }
  return false;
}

// Neither the first nor the last character is white space or a line break.
bool untrimmedEnds(std::string_view text) {
  // U8_NEXT needs at least one byte to read.
  if (text.empty()) return true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  UChar32 first = 0;
  U8_NEXT(bytes, at, length, first);
  std::int32_t end = length;
  UChar32 last = 0;
  U8_PREV(bytes, 0, end, last);
  // Ill-formed UTF-8 decodes to a negative value; the sign test keeps it from being cast to a code
  // point, and it does not count as white space.
  return !(first >= 0 && isUnicodeWhiteSpace(static_cast<char32_t>(first))) &&
         !(last >= 0 && isUnicodeWhiteSpace(static_cast<char32_t>(last)));
}

bool soundCloudLink(const Url& url) {
  static const TextPattern kTrackPath("^/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/?$");
  // Exactly two path segments, with one optional final slash: "/artist/track/" passes, "/artist"
  // and "/artist/track/more" do not.
  return oneOf(kSoundCloudHosts, url.host()) && !url.hasQuery() &&
         kTrackPath.matchesWhole(url.componentsPath());
}

bool youTubeLink(const Url& url) {
  static const TextPattern kVideoID("^[A-Za-z0-9_-]{11}$");
  if (!oneOf(kYouTubeHosts, url.host()) || url.componentsPath() != "/watch") return false;
  const auto items = url.queryItems();
  // The single item rules out "v=...&t=30", and the value is tested before use because "?v" has
  // none.
  return items.size() == 1 && items[0].name == "v" && items[0].value && items[0].value->size() == 11 &&
         kVideoID.matchesWhole(*items[0].value);
}

bool mediaURL(std::string_view text) {
  if (graphemeCount(text) > kMaximumLink || !untrimmedEnds(text)) return false;
  const auto url = Url::parse(text);
  if (!url || url->scheme() != "https") return false;
  // An explicit port is refused even when it is 443, which imageURL() accepts.
  if (url->port() || url->hasUser() || url->hasPassword() || url->hasFragment()) return false;
  return soundCloudLink(*url) || youTubeLink(*url);
}

// Has no length check of its own: make() has already capped the cover at 2048 graphemes.
bool imageURL(std::string_view text) {
  const auto url = Url::parse(text);
  return url && url->scheme() == "https" && !url->host().empty() && !url->hasUser() && !url->hasPassword() &&
         (!url->port() || *url->port() == 443);
}

std::optional<double> seconds(const Json* value) {
  const auto number = MediaPolicy::number(value);
  if (!number || *number < 0 || *number > kMaximumSeconds) return std::nullopt;
  return number;
}

// Null means missing, not a text or too long; an empty text passes as a non-null pointer.
const std::string* cappedText(const Json* value, std::size_t maximum) {
  const std::string* text = jsonText(value);
  return text && graphemeCount(*text) <= maximum ? text : nullptr;
}

bool validRoomID(const Json* value) {
  static const TextPattern kRoomID("^[a-f0-9]{32}$");
  const std::string* text = jsonText(value);
  // The size test refuses 32 digits plus a line break (33 bytes), which `$` alone could let
  // through in a search.
  return text && text->size() == 32 && kRoomID.search(*text);
}

bool hasCommandKeys(const Json& capabilities) {
  // Keys of an object are unique, so five keys that are all known must be the full set; a list is
  // refused first.
  if (!capabilities.is_object() || capabilities.size() != NativeRoomTransport::commands().size()) return false;
  for (const auto& [key, value] : capabilities.items()) {
    if (!NativeRoomTransport::commands().contains(key)) return false;
  }
  return true;
}

// Checks values only, so hasCommandKeys() must have passed first; one non-Boolean discards the
// whole map.
std::optional<std::map<std::string, bool>> capabilityFlags(const Json& capabilities) {
  std::map<std::string, bool> flags;
  for (const auto& [key, value] : capabilities.items()) {
    const auto flag = NativeRoomTransport::boolean(&value);
    if (!flag) return std::nullopt;
    flags.emplace(key, *flag);
  }
  return flags;
}

}  // namespace

std::optional<bool> NativeRoomTransport::boolean(const Json* value) { return jsonBool(value); }

const std::set<std::string>& NativeRoomTransport::commands() {
  static const std::set<std::string> kCommands = {"play", "pause", "next", "previous", "seek"};
  return kCommands;
}

std::optional<NativeRoomTransport> NativeRoomTransport::make(const Json& message) {
  NativeRoomTransport s;
  if (!validRoomID(field(message, "roomId"))) return std::nullopt;
  const std::string* document = jsonText(field(message, "documentId"));
  // The id arrives bare; the prefix gives it the form localIdentifier() checks.
  if (!document || !MediaPolicy::localIdentifier("local:" + *document)) return std::nullopt;
  const auto epoch = MediaPolicy::requestID(field(message, "epoch"));
  const auto revision = MediaPolicy::requestID(field(message, "revision"));
  const auto active = boolean(field(message, "active"));
  if (!epoch || !revision || !active) return std::nullopt;
  const Json* playback = field(message, "playback");
  const Json* capabilities = field(message, "capabilities");
  if (!playback || !playback->is_object() || !capabilities || !hasCommandKeys(*capabilities)) return std::nullopt;

  const std::string* url = jsonText(field(*playback, "url"));
  if (!url || !(url->empty() || mediaURL(*url))) return std::nullopt;
  const std::string* title = cappedText(field(*playback, "title"), kMaximumTitle);
  const std::string* artist = cappedText(field(*playback, "artist"), kMaximumTitle);
  const std::string* cover = cappedText(field(*playback, "cover"), kMaximumCover);
  if (!title || !artist || !cover || !(cover->empty() || imageURL(*cover))) return std::nullopt;
  const auto duration = seconds(field(*playback, "duration"));
  const auto position = seconds(field(*playback, "position"));
  const auto playing = boolean(field(*playback, "playing"));
  if (!duration || !position || !playing) return std::nullopt;
  auto flags = capabilityFlags(*capabilities);
  if (!flags) return std::nullopt;

  // Not null: validRoomID() has checked the same field.
  s.roomID = *jsonText(field(message, "roomId"));
  s.documentID = *document;
  s.epoch = *epoch;
  s.revision = *revision;
  s.active = *active;
  s.url = *url;
  s.title = *title;
  s.artist = *artist;
  s.cover = *cover;
  s.duration = *duration;
  // Duration 0 sets no cap: 150 stays 150, while duration 100 cuts it to 100.
  s.position = *duration > 0 ? std::min(*position, *duration) : *position;
  s.playing = *playing;
  s.capabilities = std::move(*flags);
  return s;
}

Json NativeRoomTransport::owner() const {
  return Json{{"roomId", roomID}, {"documentId", documentID}, {"epoch", epoch}};
}

bool NativeRoomTransport::matches(const Json& message) const {
  const std::string* room = jsonText(field(message, "roomId"));
  const std::string* document = jsonText(field(message, "documentId"));
  const auto messageEpoch = MediaPolicy::requestID(field(message, "epoch"));
  // An empty messageEpoch never equals a number, so a missing or mistyped epoch fails without a
  // test of its own.
  return room && *room == roomID && document && *document == documentID && messageEpoch == epoch;
}

}  // namespace harmonova
