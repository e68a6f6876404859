/*
 * Carries a reference through URL choice, transfer, reply check and item matching until one
 * playable track is left. resolve() asks endpoint() for the URL, awaits the request it was given,
 * lets acceptable() judge the reply as a whole, and hands the body to match(), which gathers
 * objects with items() and filters them with candidate(). fetcher() supplies the real request:
 * fetch() sets up a session and moves the blocking part to a worker, where received() turns the
 * downloaded file into a Reply. Size is checked both there and in acceptable(), since resolve()
 * accepts any request function.
 */
#include "service/native_catalog.h"

#include <chrono>
#include <cstddef>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/user_error.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"
#include "runtime/run_on_worker.h"
#include "service/no_redirects.h"

namespace harmonova::NativeCatalog {
namespace {

constexpr Duration kTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaximumItems = 20;
constexpr std::size_t kMaximumCharacters = 300;
constexpr double kLongestDuration = 1200;
// Far deeper than any real reply, yet it bounds the parser's recursion on a
// hostile one.
constexpr std::size_t kMaximumDepth = 512;

constexpr char kBadReference[] = "Некорректная ссылка сохранённого трека.";
constexpr char kOversizeOrIncomplete[] = "Сервер вернул слишком большую или неполную запись.";
constexpr char kUnavailable[] = "Полная запись сейчас недоступна у источника.";
constexpr char kSlowDown[] = "Источник попросил подождать. Повтори попытку через минуту.";
constexpr char kNotRestored[] = "Не удалось восстановить сохранённый трек. Повтори попытку.";
constexpr char kInvalidRecord[] = "Сервер вернул некорректную запись.";
constexpr char kTooMany[] = "Сервер вернул слишком много записей.";
constexpr char kNotFound[] = "Сохранённая запись не найдена. Выбери другую версию песни.";

bool acceptable(const Reply& reply, const Url& endpoint) {
  // The comparison is exact: an absent MIME type or one in another letter case is refused, and so
  // is a reply from any URL but the one asked for.
  return reply.url == endpoint && reply.status == 200 && reply.mimeType == "application/json" &&
         !reply.body.empty() && reply.body.size() <= static_cast<std::size_t>(maximumBytes);
}

// A 200 reply that acceptable() turned down for its URL, type or size also ends up with the last
// text.
const char* refusal(std::int64_t status) {
  if (status == 404) return kUnavailable;
  if (status == 429) return kSlowDown;
  return kNotRestored;
}

// The items of the reply for this kind of reference; the other kind's member is
// never read.
std::vector<const Json*> items(const Json& reply, bool catalogID) {
  // The pointers lead into `reply`, which must outlive the list.
  std::vector<const Json*> out;
  if (catalogID) {
    const Json* one = field(reply, "track");
    if (one && one->is_object()) out.push_back(one);
    return out;
  }
  const Json* list = field(reply, "tracks");
  if (!list || !list->is_array()) return out;
  for (const Json& element : *list) {
    // One element that is not an object voids the whole list, even when a matching item came
    // before it.
    if (!element.is_object()) return {};
    out.push_back(&element);
  }
  return out;
}

// Gives nothing for an item that breaks a rule. Such an item is dropped silently, and the rest of
// the list is still considered.
std::optional<SavedTrack> candidate(const Json& item, const SavedTrack& reference, bool catalogID) {
  const std::string* title = jsonText(field(item, "title"));
  if (!title || isBlank(*title) || graphemeCount(*title) > kMaximumCharacters) return std::nullopt;
  const std::string* artist = jsonText(field(item, "artist"));
  if (!artist || graphemeCount(*artist) > kMaximumCharacters) return std::nullopt;
  const auto duration = MediaPolicy::number(field(item, "duration"));
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused as
  // well. 1200 itself passes.
  if (!duration || !(*duration > 0 && *duration <= kLongestDuration)) return std::nullopt;
  auto track = SavedTrack::make(item);
  if (!track || track->isLocal() || track->isCatalogReference() || track->sourceUrl().empty()) {
    return std::nullopt;
  }
  // A found item carries its own catalog id, which a "ref:" reference does not know, so there the
  // page URL has to identify the track.
  const bool same = catalogID ? track->id() == reference.id() : track->sourceUrl() == reference.sourceUrl();
  if (!same) return std::nullopt;
  return track;
}

SavedTrack match(const SavedTrack& reference, std::string_view body) {
  const auto reply = parseJson(body, kMaximumDepth);
  if (!reply || !reply->is_object()) throw UserError(kInvalidRecord);
  // The same test as in endpoint(), so the member read from the reply belongs to the URL that was
  // asked.
  const bool catalogID = MediaPolicy::identifier(reference.id());
  const std::vector<const Json*> found = items(*reply, catalogID);
  // Counts the raw items, before the rules drop any: 21 items are refused even if just one would
  // match.
  if (found.size() > kMaximumItems) throw UserError(kTooMany);
  std::vector<SavedTrack> candidates;
  for (const Json* item : found) {
    if (auto track = candidate(*item, reference, catalogID)) candidates.push_back(std::move(*track));
  }
  // Two matches are refused like none, since nothing here could tell which of them is the saved
  // track.
  if (candidates.size() != 1) throw UserError(kNotFound);
  return std::move(candidates.front());
}

std::string readWhole(const std::filesystem::path& file, std::uintmax_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that became shorter since its size was taken fails here and does not yield a body
  // padded with zero bytes.
  if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw std::filesystem::filesystem_error("cannot read the catalog reply", file,
                                            std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

}  // namespace

namespace internal {

Reply received(HttpResponse response) {
  // The download goes however this ends; a failure to remove it is ignored.
  const ScopeExit removeFile([&]() noexcept {
    // The guard is noexcept, so remove() must report through an error code; an exception leaving
    // it would end the program.
    std::error_code ignored;
    std::filesystem::remove(response.file, ignored);
  });
  // Throws when the file is gone. The guard above is already in place, so it covers this way out
  // and each later one.
  const std::uintmax_t size = std::filesystem::file_size(response.file);
  if (size == 0 || size > static_cast<std::uintmax_t>(maximumBytes)) throw UserError(kOversizeOrIncomplete);
  auto url = Url::parse(response.url);
  if (!url) throw UserError(kOversizeOrIncomplete);
  // A negative length means that none was announced. It is tested first because the cast would
  // turn -1 into a huge number.
  if (response.expectedContentLength >= 0 && static_cast<std::uintmax_t>(response.expectedContentLength) != size) {
    throw UserError(kOversizeOrIncomplete);
  }
  // `response.file` is only read here, not moved from, because the guard still needs the path
  // after the Reply is built.
  return Reply{response.status, readWhole(response.file, size), std::move(*url), std::move(response.mimeType)};
}

}  // namespace internal

std::optional<Url> endpoint(const SavedTrack& track) {
  if (!track.isCatalogReference()) return std::nullopt;
  if (MediaPolicy::identifier(track.id())) return MediaPolicy::origin().resolved("/music/track/" + track.id());
  // The page must already be in its canonical form: sourceURL() has to give back the very same
  // text, or there is no endpoint.
  if (!MediaPolicy::referenceIdentifier(track.id()) || MediaPolicy::sourceURL(track.sourceUrl()) != track.sourceUrl()) {
    return std::nullopt;
  }
  const auto search = MediaPolicy::origin().appendingPathComponent("music/search");
  if (!search) return std::nullopt;
  return search->withQueryItems({{"q", track.sourceUrl()}, {"offset", "0"}});
}

Task<SavedTrack> resolve(SavedTrack track, Request request) {
  // No cancellation check here: a playable track is handed back as it is.
  if (!track.isCatalogReference()) co_return track;
  const auto url = endpoint(track);
  if (!url) throw UserError(kBadReference);
  // A task cancelled by now sends no request; the second check below keeps a late reply from being
  // judged.
  checkCancellation();
  const Reply reply = co_await request(*url, kTimeout);
  checkCancellation();
  if (!acceptable(reply, *url)) throw UserError(refusal(reply.status));
  co_return match(track, reply.body);
}

Task<Reply> fetch(HttpSessionFactory& sessions, Url url, Duration timeout,
                  std::optional<std::filesystem::path> directory) {
  HttpRequest request{
      .url = url.text(),
      .headers = {{"Accept", "application/json"}},
      .timeout = timeout,
      .downloadDirectory = directory ? std::move(*directory) : std::filesystem::temp_directory_path(),
  };
  // The session gets the byte limit too, so an oversized body is stopped during the transfer and
  // not only after it.
  auto session = sessions.makeSession(ephemeralSessionConfiguration(timeout, maximumBytes));
  // The file is judged, read and removed in the same worker job as the
  // transfer, so a task cancelled just as the transfer ends leaves no file.
  // The session ends with the job.
  auto work = [session = std::move(session), request = std::move(request)](const std::atomic<bool>& cancelled) {
    return internal::received(session->perform(request, cancelled));
  };
  co_return co_await runOnWorker(std::move(work));
}

Request fetcher(HttpSessionFactory& sessions, std::optional<std::filesystem::path> directory) {
  // The function can be called repeatedly: `directory` is copied into each fetch(), while
  // `sessions` is held by reference only.
  return [&sessions, directory = std::move(directory)](const Url& url, Duration timeout) {
    return fetch(sessions, url, timeout, directory);
  };
}

}  // namespace harmonova::NativeCatalog
