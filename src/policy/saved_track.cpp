/*
 * Turns JSON into validated tracks and tracks back into JSON. make() decides the kind of track,
 * checks the rules of that kind and then fills the fields they share. Imports and stored entries
 * are first reshaped into its input dictionary, so they meet the same checks, and the file
 * extension, which make() does not read, is added afterwards. Because fields hold checked and
 * normalised values, two tracks can later be matched by plain text comparison.
 */
#include "policy/saved_track.h"

#include <cmath>

#include "base/text.h"
#include "policy/audio_file_extensions.h"
#include "policy/media_policy.h"

namespace harmonova {
namespace {

// Text limits count graphemes, not bytes, so a cut does not split a visible character.
constexpr std::size_t kMaxNameCharacters = 300;
constexpr std::size_t kMaxCoverCharacters = 2000;
constexpr double kMaxSeconds = 86400;

const std::string* text(const Json& dictionary, std::string_view key) { return jsonText(field(dictionary, key)); }

// The fallback is for a missing text only; an empty title that is present stays empty.
std::string textOr(const Json& dictionary, std::string_view key, std::string_view fallback) {
  const std::string* value = text(dictionary, key);
  return value ? *value : std::string(fallback);
}

// The path pieces of a URL between its "/", empty pieces dropped.
std::vector<std::string_view> pathPieces(std::string_view path) {
  // The pieces are views into `path` and must not outlive its text. "/music/audio/42/a.mp3" gives
  // "music", "audio", "42" and "a.mp3"; the empty piece before the first slash is dropped.
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    // Has to come before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // loop for ever.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

[[noreturn]] void corrupted(const char* key, const char* description) {
  throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, key, description);
}

}  // namespace

// The order of the branches matters: "catalog" is tested first and refuses a set local flag, while
// any other source combined with that flag is treated as local.
std::optional<SavedTrack> SavedTrack::make(const Json& dictionary) {
  const std::string* id = text(dictionary, "id");
  if (id == nullptr) return std::nullopt;
  const std::string* source = text(dictionary, "source");
  const bool localFlag = jsonBool(field(dictionary, "local")).value_or(false);
  const std::string* audioText = text(dictionary, "audioUrl");
  const std::string* urlText = text(dictionary, "url");

  SavedTrack track;
  track.id_ = *id;
  if (source != nullptr && *source == "catalog") {
    if (localFlag || audioText == nullptr || !audioText->empty()) return std::nullopt;
    const bool reference = MediaPolicy::referenceIdentifier(*id);
    if (!reference && !MediaPolicy::identifier(*id)) return std::nullopt;
    // A numeric catalog id may come without a page, but a page that is given must be acceptable.
    const std::string page = urlText ? *urlText : std::string();
    const std::optional<std::string> canonical = MediaPolicy::sourceURL(page);
    if (!page.empty() && !canonical) return std::nullopt;
    // The text after "ref:" must equal the normalised page, so one page has one reference id. A
    // reference without a page is refused.
    if (reference && (!canonical || id->substr(4) != *canonical)) return std::nullopt;
    track.source_ = "catalog";
    track.sourceUrl_ = canonical.value_or("");
  } else if ((source != nullptr && *source == "local") || localFlag) {
    if (!MediaPolicy::localIdentifier(*id) || audioText == nullptr || !audioText->empty()) return std::nullopt;
    const Json* url = field(dictionary, "url");
    // "url" may be absent or empty text; a number or a non-empty text refuses the track. Empty
    // must pass because stored() always writes the key.
    if (url != nullptr && (urlText == nullptr || !urlText->empty())) return std::nullopt;
    track.source_ = "local";
  } else {
    const Json* sourceValue = field(dictionary, "source");
    // A missing source means a stream, but one that is present and not text is refused rather than
    // ignored.
    if (sourceValue != nullptr && (source == nullptr || *source != "soundcloud")) return std::nullopt;
    if (!MediaPolicy::identifier(*id)) return std::nullopt;
    // An empty "audioUrl" is used as it is (and refused), not replaced by "url".
    const std::string* streamText = audioText ? audioText : urlText;
    if (streamText == nullptr) return std::nullopt;
    const std::optional<Url> stream = MediaPolicy::audio(*streamText);
    if (!stream) return std::nullopt;
    const std::vector<std::string_view> pieces = pathPieces(stream->path());
    // The size is tested first, as a short path has no third piece. This check ties the id to the
    // audio it names.
    if (pieces.size() < 3 || pieces[2] != *id) return std::nullopt;
    track.source_ = "soundcloud";
    track.audioUrl_ = stream->text();
    // A bad page URL on a stream is dropped, not a reason to refuse it.
    track.sourceUrl_ = urlText ? MediaPolicy::sourceURL(*urlText).value_or("") : "";
  }

  track.title_ = cappedGraphemes(textOr(dictionary, "title", "Без названия"), kMaxNameCharacters);
  track.artist_ = cappedGraphemes(textOr(dictionary, "artist", ""), kMaxNameCharacters);
  track.duration_ = MediaPolicy::time(field(dictionary, "duration"));
  // A cover given for a local track is dropped without refusing the track.
  if (!track.isLocal()) track.cover_ = cappedGraphemes(textOr(dictionary, "cover", ""), kMaxCoverCharacters);
  return track;
}

std::optional<SavedTrack> SavedTrack::imported(std::string_view id, std::string_view title, std::string_view artist,
                                               double duration, std::string_view fileExtension) {
  if (!audioFileExtensions.contains(fileExtension)) return std::nullopt;
  // Checked before make(), which would clamp a bad duration instead of refusing it: 90000 seconds
  // would become 86400.
  if (!std::isfinite(duration) || !(duration > 0) || duration > kMaxSeconds) return std::nullopt;
  const Json dictionary = {{"id", id},         {"title", title},    {"artist", artist},
                           {"duration", duration}, {"audioUrl", ""}, {"source", "local"}};
  std::optional<SavedTrack> track = make(dictionary);
  if (track) track->fileExtension_ = std::string(fileExtension);
  return track;
}

// Copies known keys only, so a stray "local" flag in the entry has no effect and "source" alone
// picks the kind.
SavedTrack SavedTrack::fromStored(const Json& entry) {
  Json dictionary = Json::object();
  dictionary["id"] = requiredText(entry, "id");
  dictionary["title"] = requiredText(entry, "title");
  dictionary["artist"] = requiredText(entry, "artist");
  dictionary["audioUrl"] = requiredText(entry, "audioUrl");
  dictionary["duration"] = requiredNumber(entry, "duration");
  dictionary["cover"] = requiredText(entry, "cover");
  // Entries without a source are read as streams, and a missing page as an empty one.
  dictionary["source"] = optionalText(entry, "source").value_or("soundcloud");
  dictionary["url"] = optionalText(entry, "url").value_or("");

  std::optional<SavedTrack> track = make(dictionary);
  if (!track) corrupted("id", "Invalid stored track");
  if (track->isLocal()) {
    // Read only for local tracks; a stream entry may lack the key.
    std::string extension = requiredText(entry, "fileExtension");
    if (!audioFileExtensions.contains(extension)) corrupted("fileExtension", "Invalid local audio format");
    track->fileExtension_ = std::move(extension);
  }
  return *std::move(track);
}

std::vector<SavedTrack> SavedTrack::decodeList(const Json& list) {
  if (!list.is_array()) throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, "", "Expected a list");
  std::vector<SavedTrack> tracks;
  tracks.reserve(list.size());
  for (const Json& entry : list) tracks.push_back(fromStored(entry));
  return tracks;
}

Json SavedTrack::encodeList(const std::vector<SavedTrack>& tracks) {
  Json list = Json::array();
  for (const SavedTrack& track : tracks) list.push_back(track.stored());
  return list;
}

Json SavedTrack::stored() const {
  Json out = {{"id", id_},       {"title", title_}, {"artist", artist_}, {"audioUrl", audioUrl_},
              {"duration", duration_}, {"cover", cover_}, {"source", source_}};
  // fromStored() requires this key for local tracks, so a local track needs its extension set
  // before it is stored.
  if (fileExtension_) out["fileExtension"] = *fileExtension_;
  out["url"] = sourceUrl_;
  return out;
}

Json SavedTrack::object() const {
  Json out = {{"id", id_},       {"title", title_}, {"artist", artist_}, {"audioUrl", audioUrl_},
              {"duration", duration_}, {"cover", cover_}, {"source", source_}, {"local", isLocal()}};
  if (!sourceUrl_.empty()) out["url"] = sourceUrl_;
  return out;
}

// Not transitive: a reference to a page matches streams 201 and 202 of that page, but they do not
// match each other.
bool SavedTrack::sameCatalogIdentity(const SavedTrack& other) const {
  if (id_ == other.id_) return true;
  if (isLocal() || other.isLocal()) return false;
  if (!isCatalogReference() && !other.isCatalogReference()) return false;
  if (sourceUrl_.empty() || sourceUrl_ != other.sourceUrl_) return false;
  // A shared page is not enough when both ids are numeric: they name different catalog tracks.
  return MediaPolicy::referenceIdentifier(id_) || MediaPolicy::referenceIdentifier(other.id_);
}

}  // namespace harmonova
