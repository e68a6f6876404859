/*
 * Plays the music service for the program: an HTTPS test service answers the catalog, search,
 * track and login requests, and a proxy entry maps the service's host to its local port. The
 * constructor loads the web files and registers routes whose handlers call back into this object.
 * A track passes through prepare(), which records the first request for it, before audio() will
 * serve its bytes; mutex_ guards that record and the audio cache. The confirmation page is served
 * over HTTPS and over local plain HTTP, and both use the same methods.
 */
#include "demo/demo_service.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "base/url.h"
#include "service_host.h"

namespace harmonova {
namespace {

using testing::TestReply;
using testing::TestRequest;
using Clock = std::chrono::steady_clock;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr std::string_view kConfirmationPath = "/connect";
// The poll interval a preparing track asks for.
constexpr int kRetryAfterMs = 400;

std::string readWebAppFile(const char* name) {
  std::ifstream in(std::string(HARMONOVA_DEMO_WEB_APP_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("missing file of the demo web application: ") + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TestReply json(int status, const Json& body) { return TestReply::json(status, body.dump()); }

// The value of query item `name` in `query` ("a=1&b=2", percent-decoded), or nothing.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  // The query is wrapped in a placeholder URL so that the URL parser does the splitting and
  // decoding; nothing connects to that host. If a name occurs twice, the first value wins.
  const std::optional<Url> url = Url::parse("https://query.invalid/?" + std::string(query));
  if (!url) return std::nullopt;
  for (const QueryItem& item : url->queryItems()) {
    if (item.name == name) return item.value;
  }
  return std::nullopt;
}

std::string_view queryOf(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, since an empty text matches everywhere and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::int64_t wallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The confirmation page over plain HTTP on 127.0.0.1, for the desktop's browser.
struct DemoService::BrowserPage {
  explicit BrowserPage(DemoService& owner) {
    auto answer = [](const TestReply& reply, httplib::Response& response) {
      response.status = reply.status;
      response.set_content(reply.body, reply.contentType.c_str());
    };
    server.Get(std::string(kConfirmationPath),
               [&owner, answer](const httplib::Request& request, httplib::Response& response) {
                 answer(owner.confirmationPage(queryOf(request.target)), response);
               });
    server.Post(std::string(kConfirmationPath) + "/approve",
                [&owner, answer](const httplib::Request& request, httplib::Response& response) {
                  answer(owner.approve(request.body), response);
                });
    // Binding apart from listening makes the port known, and a failure to bind visible, before any
    // thread exists.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the demo's confirmation page cannot listen");
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() only works once the server runs.
    for (int i = 0; !server.is_running(); ++i) {
      if (i == 5000) {
        server.stop();
        // A throwing constructor skips ~BrowserPage(), so the thread is joined here; destroying a
        // std::thread that is still joinable ends the process.
        thread.join();
        throw std::runtime_error("the demo's confirmation page did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~BrowserPage() {
    server.stop();
    thread.join();
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;
};

// The web files are read up front, so a missing one throws at construction and not in the middle
// of a request.
DemoService::DemoService(Options options)
    : options_(std::move(options)),
      confirmation_(readWebAppFile("connect.html")),
      files_(options_.cacheDirectory),
      login_(DemoLogin::Options{.autoApprove = options_.autoApprove}),
      service_(testing::HttpsTestService::Options{.certificateHost = build::kServiceHost, .recordRequests = false}),
      proxy_({{std::string(build::kServiceHost) + ":443", service_.port()}}) {
  std::string page = readWebAppFile("index.html");
  // Inside a script element: no "</" may end it early.
  std::string catalog = DemoCatalog::pageTracks().dump();
  // JSON reads an escaped slash back as a plain one, so the catalog's texts stay the same. This
  // has to happen before the catalog is put into the page, whose own closing tags must stay as
  // they are.
  replaceAll(catalog, "</", "<\\/");
  replaceAll(page, "{{catalog}}", catalog);
  service_.on("/app/", TestReply::bytes(std::move(page), kHtml));
  service_.on("/app/demo.css", TestReply::bytes(readWebAppFile("demo.css"), "text/css"));
  service_.on("/app/demo.js", TestReply::bytes(readWebAppFile("demo.js"), "text/javascript"));

  // The handlers keep a reference to the track and run long after this loop, so the elements of
  // tracks() must outlive the service.
  for (const DemoTrack& track : DemoCatalog::tracks()) {
    service_.on("/music/track/" + track.id, json(200, DemoCatalog::trackReply(track)));
    service_.on(track.preparePath(), [this, &track](const TestRequest&) { return prepare(track); });
    service_.on(track.audioPath(), [this, &track](const TestRequest&) { return audio(track); });
  }
  service_.on("/music/search", [](const TestRequest& request) {
    return json(200, DemoCatalog::searchReply(queryValue(queryOf(request.target), "q").value_or("")));
  });

  service_.on("/api/desktop/start", [this](const TestRequest&) { return json(200, login_.start(Clock::now())); });
  service_.on("/api/desktop/poll", [this](const TestRequest& request) {
    // A body that does not parse becomes an empty object, which poll() answers with 400 as a
    // missing device code.
    const DemoLogin::Answer answer =
        login_.poll(parseJson(request.body, 16).value_or(Json::object()), Clock::now(), wallMilliseconds());
    return json(answer.status, answer.body);
  });
  service_.on("/api/session", [this](const TestRequest& request) {
    const DemoLogin::Answer answer =
        login_.session(request.header("Authorization"), request.header("Cookie"), wallMilliseconds());
    return json(answer.status, answer.body);
  });
  service_.on(std::string(kConfirmationPath),
              [this](const TestRequest& request) { return confirmationPage(queryOf(request.target)); });
  service_.on(std::string(kConfirmationPath) + "/approve", [this](const TestRequest& request) {
    // Approving changes state, so merely opening this address with GET approves nothing and gets
    // 405.
    return request.method == "POST" ? approve(request.body) : TestReply::json(405, "{}");
  });
  // Comes last because the page accepts requests as soon as it is constructed, and its handlers
  // use confirmation_ and login_.
  browserPage_ = std::make_unique<BrowserPage>(*this);
}

// Defined here, where BrowserPage is a complete type, as deleting it through the smart pointer
// requires.
DemoService::~DemoService() = default;

std::optional<std::string> DemoService::browserUrl(std::string_view url) const {
  const std::optional<Url> parsed = Url::parse(url);
  if (!parsed || parsed->scheme() != "https" || parsed->host() != build::kServiceHost || parsed->port() ||
      parsed->componentsPath() != kConfirmationPath) {
    return std::nullopt;
  }
  return "http://127.0.0.1:" + std::to_string(browserPage_->port) + std::string(kConfirmationPath) + "?" +
         std::string(queryOf(url));
}

// The caller holds mutex_. A track counts as prepared when it was asked for, the delay has passed
// since then, and its file is ready; a ready file alone is not enough. With a delay of 2 s, a
// track first asked for at 10 s is prepared at 12 s at the earliest.
bool DemoService::preparedLocked(const DemoTrack& track) const {
  const auto asked = preparing_.find(track.id);
  return asked != preparing_.end() && Clock::now() >= asked->second + options_.preparing &&
         files_.state(track) == DemoAudioFiles::State::ready;
}

TestReply DemoService::prepare(const DemoTrack& track) {
  // A failed file never becomes ready in preparedLocked(), so without this check the client would
  // be told to keep polling.
  if (files_.state(track) == DemoAudioFiles::State::failed) {
    return json(500, Json{{"error", "Не удалось создать демо-запись. Перезапусти демо."}});
  }
  std::lock_guard lock(mutex_);
  // try_emplace keeps the time of the first request. Overwriting it on each poll would restart the
  // delay, and a client polling faster than the delay would never see the track ready.
  preparing_.try_emplace(track.id, Clock::now());
  if (!preparedLocked(track)) return json(202, Json{{"state", "preparing"}, {"retryAfterMs", kRetryAfterMs}});
  return json(200, Json{{"state", "ready"}, {"audioUrl", track.audioUrl()}});
}

TestReply DemoService::audio(const DemoTrack& track) {
  // Held during the file read too, so simultaneous first requests for a track read its file once.
  std::lock_guard lock(mutex_);
  if (!preparedLocked(track)) return json(404, Json{{"error", "Запись ещё не подготовлена."}});
  auto cached = audio_.find(track.id);
  if (cached == audio_.end()) {
    std::optional<std::string> bytes = readFile(*files_.file(track));
    // A failed read is not cached, so the next request tries the file again.
    if (!bytes) return json(500, Json{{"error", "Не удалось прочитать демо-запись."}});
    cached = audio_.emplace(track.id, std::move(*bytes)).first;
  }
  return TestReply::bytes(cached->second, "audio/mpeg");
}

// Fills a copy of the template and escapes nothing, so callers pass an empty code or one that
// isUserCode() accepted.
TestReply DemoService::confirmationPage(std::string_view code, std::string_view state) const {
  std::string page = confirmation_;
  replaceAll(page, "{{code}}", code);
  replaceAll(page, "{{state}}", state);
  return TestReply::bytes(std::move(page), kHtml);
}

// Malformed, expired and already approved codes all show the same "unknown" page, and the rejected
// text is not echoed.
TestReply DemoService::confirmationPage(std::string_view query) {
  const std::string code = queryValue(query, "code").value_or("");
  // Only a code of the service's own form ever goes into the page.
  if (!DemoLogin::isUserCode(code) || !login_.waiting(code, Clock::now())) return confirmationPage("", "unknown");
  return confirmationPage(code, "waiting");
}

TestReply DemoService::approve(std::string_view form) {
  const std::string code = queryValue(form, "code").value_or("");
  // The form check runs first, so a malformed code never reaches login_. After a success, the
  // program's next poll collects the token.
  if (!DemoLogin::isUserCode(code) || !login_.approve(code, Clock::now())) return confirmationPage("", "unknown");
  return confirmationPage(code, "approved");
}

}  // namespace harmonova
