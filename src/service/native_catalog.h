#pragma once
// NativeCatalog: turns a saved catalog reference (source "catalog") into the
// playable "soundcloud" track of the same catalog identity, with one GET to one
// of the service's two catalog endpoints and a strict check of the reply. The
// player calls resolve() before it plays or downloads any track; anything that
// is not a reference comes back unchanged without a request.
//
// resolve() and fetch() are tasks on the caller's main loop; only fetch()'s
// transfer and file handling run on a worker thread. endpoint() is pure and
// runs on any thread. Keeps no state between calls; concurrent calls are
// independent. Every refusal is a UserError with a fixed text; cancellation,
// transport and file errors pass through unchanged.
//
//   SavedTrack playable = co_await NativeCatalog::resolve(track, NativeCatalog::fetcher(sessions));

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/url.h"
#include "platform/http_session.h"
#include "policy/saved_track.h"
#include "runtime/duration.h"
#include "runtime/task.h"

namespace harmonova::NativeCatalog {

// The largest reply body accepted, in bytes; also the transfer's byte limit.
inline constexpr std::int64_t maximumBytes = 64000;

// One catalog HTTP reply.
struct Reply {
  std::int64_t status;
  // The whole body.
  std::string body;
  // The URL that answered.
  Url url;
  // The media type of "Content-Type" without parameters; absent without one.
  std::optional<std::string> mimeType;
};

// One GET of a catalog endpoint with a timeout. Runs inside the
// caller's task; whatever it throws reaches the caller of resolve() unchanged.
using Request = std::function<Task<Reply>(const Url& url, Duration timeout)>;

// endpoint()
//
// The catalog URL for a reference: for a catalog id, the origin +
// "/music/track/" + id; for a "ref:" id with a canonical sourceUrl, the origin
// + "/music/search?q=" + sourceUrl (unescaped: a canonical page URL holds only
// query characters) + "&offset=0". Nothing for any other track.
//   id "123" -> "https://<host>/music/track/123"
[[nodiscard]] std::optional<Url> endpoint(const SavedTrack& track);

// resolve()
//
// A track that is not a catalog reference comes back as it is, with no
// request. A reference is fetched through `request` (not empty; the player
// passes fetcher()) with a 10-second timeout, and the one item of the reply
// that passes the candidate rules and names the same catalog identity comes
// back: source "soundcloud", a catalog id, a service audio URL, a non-empty
// sourceUrl. Throws UserError for a reference without an endpoint, a refused
// reply (by its status: 404, 429, any other), a body that is not a JSON object,
// more than 20 items, and none or several matching items.
//
// Starts when awaited; inside a Task. Cancellation points: before the request,
// inside it, and before the reply is examined.
[[nodiscard]] Task<SavedTrack> resolve(SavedTrack track, Request request);

// fetch()
//
// One GET of `url` through a fresh session of `sessions` (no redirects
// followed, `timeout` as request and resource timeout, "Accept:
// application/json"), the body downloaded to a temporary file in `directory`
// (default: the system's temporary directory). Throws UserError "Сервер вернул
// слишком большую или неполную запись." for an empty body, a body over
// maximumBytes, a reply without a usable URL, or an announced length other
// than the body's; transport errors (HttpError, including the cancelled
// transfer of an oversized body) and file errors pass through. The status is
// not looked at. The transfer and the file handling run on a worker thread;
// the temporary file is gone on every way out, cancellation included.
//
// Starts when awaited; inside a Task. `sessions` must outlive the call.
[[nodiscard]] Task<Reply> fetch(HttpSessionFactory& sessions, Url url, Duration timeout,
                                std::optional<std::filesystem::path> directory = std::nullopt);

// fetcher()
//
// The default request of resolve(): fetch() through `sessions` into
// `directory`. `sessions` must outlive the returned function.
[[nodiscard]] Request fetcher(HttpSessionFactory& sessions,
                              std::optional<std::filesystem::path> directory = std::nullopt);

namespace internal {

// received()
//
// The Reply of a finished download whose body is in `response.file`, judged
// as fetch() judges it; the file is removed on every way out. Any thread.
[[nodiscard]] Reply received(HttpResponse response);

}  // namespace internal

}  // namespace harmonova::NativeCatalog
