#pragma once
// SavedTrack: the one track record of the bridge, the queue, the offline
// library and the catalog. Every track is built by the validating `make()`
// (or `imported()`, which goes through it), so a track that exists has passed
// its rules. Three kinds by `source()`:
//   "catalog"    an unresolved reference: id a catalog id or "ref:" + page URL,
//                audioUrl "";
//   "local"      an imported file: id "local:" + lower-case UUID, audioUrl "",
//                sourceUrl "", cover "", fileExtension set once imported;
//   "soundcloud" a resolved stream: catalog id, a service audio URL naming it.
//
// Three JSON forms: the input dictionary of `make()`, the stored form of the
// library index (`stored()` / `fromStored()`), and the page form `object()`.
//
// A plain value; built, copied and read on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace harmonova {

class SavedTrack {
 public:
  // make()
  //
  // The track a dictionary describes, or nothing. Keys other than the
  // track's own are ignored, so a whole bridge message can be passed. Texts
  // are capped (title and artist 300 characters, cover 2000), a missing title
  // becomes "Без названия", the duration is clamped to 0 ... 86400. Never
  // throws; a non-object gives nothing.
  [[nodiscard]] static std::optional<SavedTrack> make(const Json& dictionary);

  // imported()
  //
  // A local track for an imported file: `fileExtension` must be one of
  // audioFileExtensions, `duration` finite, above 0 and at most
  // 86400, and `id` "local:" + a lower-case UUID.
  [[nodiscard]] static std::optional<SavedTrack> imported(std::string_view id, std::string_view title,
                                                          std::string_view artist, double duration,
                                                          std::string_view fileExtension);

  // fromStored()
  //
  // Reads one entry of the stored form and validates it again like a page
  // track. Throws JsonDecodingError: the ordinary kinds for a missing or
  // mistyped member, dataCorrupted at "id" ("Invalid stored track") when the
  // entry is refused, and at "fileExtension" ("Invalid local audio format")
  // for a local entry whose extension is not accepted.
  [[nodiscard]] static SavedTrack fromStored(const Json& entry);

  // decodeList()
  //
  // A JSON array of stored entries, all or nothing: the first bad entry
  // throws its JsonDecodingError; a value that is not an array throws
  // typeMismatch.
  [[nodiscard]] static std::vector<SavedTrack> decodeList(const Json& list);

  // encodeList()
  //
  // The JSON array of the tracks' stored forms, in order.
  [[nodiscard]] static Json encodeList(const std::vector<SavedTrack>& tracks);

  // stored()
  //
  // The stored form: "id", "title", "artist", "audioUrl", "duration",
  // "cover", "source", "fileExtension" (only when set), "url" (sourceUrl,
  // always).
  [[nodiscard]] Json stored() const;

  // object()
  //
  // The page form: "id", "title", "artist", "audioUrl", "duration", "cover",
  // "source", "local" (Boolean), and "url" only when sourceUrl is not empty.
  // Never carries "fileExtension".
  [[nodiscard]] Json object() const;

  [[nodiscard]] const std::string& id() const noexcept { return id_; }
  [[nodiscard]] const std::string& title() const noexcept { return title_; }
  [[nodiscard]] const std::string& artist() const noexcept { return artist_; }
  [[nodiscard]] const std::string& audioUrl() const noexcept { return audioUrl_; }
  [[nodiscard]] double duration() const noexcept { return duration_; }
  [[nodiscard]] const std::string& cover() const noexcept { return cover_; }
  [[nodiscard]] const std::string& source() const noexcept { return source_; }
  [[nodiscard]] const std::string& sourceUrl() const noexcept { return sourceUrl_; }
  [[nodiscard]] const std::optional<std::string>& fileExtension() const noexcept { return fileExtension_; }

  // The only field that may change after a track is built.
  void setFileExtension(std::optional<std::string> fileExtension) { fileExtension_ = std::move(fileExtension); }

  // `source()` is "local".
  [[nodiscard]] bool isLocal() const noexcept { return source_ == "local"; }
  // `source()` is "catalog".
  [[nodiscard]] bool isCatalogReference() const noexcept { return source_ == "catalog"; }

  // sameCatalogIdentity()
  //
  // Whether both stand for the same catalog track: equal ids, or (neither
  // local, at least one a catalog reference) the same non-empty sourceUrl
  // where one of the ids is a "ref:" id. Symmetric.
  [[nodiscard]] bool sameCatalogIdentity(const SavedTrack& other) const;

  // Tracks are compared by id.
  friend bool operator==(const SavedTrack& a, const SavedTrack& b) noexcept { return a.id_ == b.id_; }

 private:
  SavedTrack() = default;

  std::string id_;
  std::string title_;
  std::string artist_;
  std::string audioUrl_;
  double duration_ = 0;
  std::string cover_;
  std::string source_;
  std::string sourceUrl_;
  std::optional<std::string> fileExtension_;
};

}  // namespace harmonova
