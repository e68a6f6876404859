#include "testing/https_test_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/ascii.h"
#include "service_host.h"

namespace harmonova::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// OpenSSL reports errors through return values; this turns them into exceptions, so that setup
// stops at the first failed step.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Builds the extension from OpenSSL's configuration syntax. The context names both certificates
// because values such as "hash" and "keyid:always" are computed from their keys.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext() stores a copy, so this one is freed in either case, and before the check that
  // may throw.
  X509_EXTENSION_free(extension);
  check(added == 1, "extension");
}

// A certificate for `key`, valid from an hour ago for a day. `issuer` null:
// self-signed (the authority).
Certificate newCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                           EVP_PKEY* issuerKey) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "allocation");
  X509* c = certificate.get();
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Packs the random bytes with the first one highest. The shift by one below clears the top bit,
  // so 0x8000000000000000 becomes 0x4000000000000000, and the serial fits in eight bytes as a
  // positive DER integer.
  std::uint64_t number = 0;
  for (unsigned char b : serial) number = (number << 8) | b;
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  check(X509_set_version(c, 2) == 1, "version");
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), number >> 1) == 1, "serial");
  // Both offsets are seconds from now. The early start keeps the certificate valid for a clock
  // that runs a little behind.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  // The key must be in place before the extensions, since the subject key identifier is a hash of
  // it.
  check(X509_set_pubkey(c, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(c);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) == 1,
        "name");
  // A self-signed certificate is its own issuer, so its subject name has to be filled in before it
  // is copied as the issuer name.
  X509* signer = issuer ? issuer : c;
  check(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");
  addExtension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    // Taken from the issuer's subject key identifier, which the authority received when it was
    // made.
    addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(c, signer, NID_ext_key_usage, "serverAuth");
    // TLS clients match the host against this entry, so the common name alone would not do.
    addExtension(c, signer, NID_subject_alt_name, ("DNS:" + commonName).c_str());
  } else {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers every field set above. The call returns the
  // signature's size, hence the comparison with zero.
  check(X509_sign(c, issuer ? issuerKey : key, EVP_sha256()) > 0, "signature");
  return certificate;
}

std::filesystem::path newPrivateDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "harmonova-https-XXXXXX").string();
  // mkdtemp() replaces the X characters in place, so it needs a writable string, and it creates
  // the directory for the current user only.
  check(::mkdtemp(pattern.data()) != nullptr, "temporary directory");
  return pattern;
}

void writePem(X509* certificate, const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "CA file");
  const bool written = PEM_write_X509(file, certificate) == 1;
  // fclose() stands first so that the file is closed even when writing failed; it also reports
  // errors of buffered data that reach the disk only now.
  check(std::fclose(file) == 0 && written, "CA file");
}

// Every range of a Range header (httplib's pairs, -1 for an open end) lies
// within a body of `size` bytes.
bool satisfiable(const httplib::Ranges& ranges, std::size_t size) {
  const auto total = static_cast<ssize_t>(size);
  for (const auto& [first, last] : ranges) {
    if (first < 0 ? last <= 0 : first >= total || (last >= 0 && last < first)) return false;
  }
  return true;
}

}  // namespace

// An absent header gives nullopt, while one sent without a value gives an empty string.
std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

TestReply TestReply::json(int status, std::string body) {
  TestReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

TestReply TestReply::bytes(std::string body, std::string contentType) {
  TestReply reply;
  reply.body = std::move(body);
  reply.contentType = std::move(contentType);
  return reply;
}

TestReply TestReply::redirect(int status, std::string location) {
  TestReply reply;
  reply.status = status;
  reply.contentType = "text/html";
  reply.headers.emplace_back("Location", std::move(location));
  reply.body = "<a>moved</a>";
  return reply;
}

struct HttpsTestService::State {
  Key authorityKey;
  Certificate authority;
  Key serverKey;
  Certificate serverCertificate;
  std::filesystem::path directory;
  std::filesystem::path caFile;
  std::filesystem::path certificateFile;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, Handler> handlers;
  bool recordRequests = true;
  std::vector<TestRequest> requests;

  // Waits `duration` (forever when absent); false when the service stops first.
  bool wait(std::optional<std::chrono::milliseconds> duration) {
    std::unique_lock lock(mutex);
    if (!duration) {
      stopped.wait(lock, [&] { return stopping; });
      return false;
    }
    // wait_for() returns the value of the predicate, so it is negated: a 200 ms wait gives true
    // once the time is up, but false at once if the service stops after 50 ms.
    return !stopped.wait_for(lock, *duration, [&] { return stopping; });
  }

  void serve(const httplib::Request& request, httplib::Response& response);
  void send(const TestReply& reply, const httplib::Ranges& ranges, httplib::Response& response);
};

void HttpsTestService::State::serve(const httplib::Request& request, httplib::Response& response) {
  TestRequest received{request.method, request.path, request.target, {}, request.body};
  for (const auto& [name, value] : request.headers) {
    // The server adds the socket's addresses as pseudo headers; the client sent none of them.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    received.headers.emplace_back(name, value);
  }
  Handler handler;
  {
    std::lock_guard lock(mutex);
    if (recordRequests) requests.push_back(received);
    if (auto it = handlers.find(request.path); it != handlers.end()) handler = it->second;
  }
  TestReply reply = TestReply::bytes("not scripted", "text/plain");
  reply.status = 404;
  send(handler ? handler(received) : reply, request.ranges, response);
}

void HttpsTestService::State::send(const TestReply& reply, const httplib::Ranges& ranges,
                                   httplib::Response& response) {
  if (reply.delay.count() > 0 && !wait(reply.delay)) return;
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  const std::size_t length = reply.announcedLength.value_or(reply.body.size());
  // httplib cuts the ranges a request names out of any body of a known
  // length (Content-Range, one range, or multipart for several) and leaves
  // the status to the handler: a 200 becomes a 206, any other reply goes
  // chunked, which it sends whole.
  const bool chunked = reply.chunked || (reply.status != 200 && !ranges.empty());
  if (!chunked && !ranges.empty()) {
    if (!satisfiable(ranges, length)) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(length));
      return;
    }
    response.status = 206;
  }
  // Where the body stops: its end, a stall or a drop, whichever comes first.
  std::size_t end = reply.body.size();
  if (reply.stallAfter) end = std::min(end, *reply.stallAfter);
  if (reply.dropAfter) end = std::min(end, *reply.dropAfter);
  const bool complete = end == reply.body.size() && !reply.stallAfter && !reply.dropAfter;
  const bool stalls =
      reply.stallAfter && (!reply.dropAfter || *reply.stallAfter <= *reply.dropAfter);
  // `wanted`: what is left of the range being written.
  auto writeFrom = [this, reply, end, stalls](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
    if (offset < end) {
      const std::size_t n = std::min({std::max<std::size_t>(reply.chunkSize, 1), end - offset, wanted});
      return sink.write(reply.body.data() + offset, n);
    }
    if (stalls) wait(std::nullopt);
    return false;  // a stall that ended, a drop, or a body shorter than announced
  };
  if (chunked) {
    response.set_chunked_content_provider(
        reply.contentType, [writeFrom, end, complete](std::size_t offset, httplib::DataSink& sink) {
          if (complete && offset >= end) {
            sink.done();
            return true;
          }
          return writeFrom(offset, end - std::min(offset, end), sink);
        });
  } else {
    response.set_content_provider(length, reply.contentType,
                                  [writeFrom](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                                    return writeFrom(offset, wanted, sink);
                                  });
  }
}

HttpsTestService::HttpsTestService() : HttpsTestService(Options{.certificateHost = build::kServiceHost}) {}

HttpsTestService::HttpsTestService(Options options) : state_(std::make_unique<State>()) {
  std::signal(SIGPIPE, SIG_IGN);
  State& s = *state_;
  s.recordRequests = options.recordRequests;
  s.authorityKey = newKey();
  s.authority = newCertificate(s.authorityKey.get(), "Harmonova Test Authority", nullptr, nullptr);
  s.serverKey = newKey();
  s.serverCertificate = newCertificate(s.serverKey.get(), options.certificateHost,
                                       s.authority.get(), s.authorityKey.get());
  s.directory = newPrivateDirectory();
  s.caFile = s.directory / "ca.pem";
  writePem(s.authority.get(), s.caFile);
  s.certificateFile = s.directory / "server.pem";
  writePem(s.serverCertificate.get(), s.certificateFile);

  s.server = std::make_unique<httplib::SSLServer>(s.serverCertificate.get(), s.serverKey.get());
  check(s.server->is_valid(), "TLS context");
  // One request per connection: nothing lingers in keep-alive when the test ends.
  s.server->set_keep_alive_max_count(1);
  auto serve = [&s](const httplib::Request& request, httplib::Response& response) {
    s.serve(request, response);
  };
  s.server->Get(".*", serve);
  s.server->Post(".*", serve);
  s.server->Put(".*", serve);
  s.server->Patch(".*", serve);
  s.server->Delete(".*", serve);
  s.port = s.server->bind_to_any_port("127.0.0.1");
  check(s.port > 0, "listening socket");
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  // stop() only works once the server runs.
  for (int i = 0; !s.server->is_running(); ++i) {
    if (i == 5000) {
      s.server->stop();
      s.thread.join();
      throw std::runtime_error("the HTTPS test service did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsTestService::~HttpsTestService() {
  State& s = *state_;
  {
    // The flag is set under the lock so that a reply about to wait cannot miss it. This has to
    // precede the join, which would otherwise wait forever for a stalled reply.
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.stopped.notify_all();
  s.server->stop();
  s.thread.join();
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(s.directory, ignored);
}

void HttpsTestService::on(const std::string& path, TestReply reply) {
  // Returns a fresh copy for each request, so one reply can be served any number of times.
  on(path, [reply = std::move(reply)](const TestRequest&) { return reply; });
}

void HttpsTestService::on(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[path] = std::move(handler);
}

void HttpsTestService::onSequence(const std::string& path, std::vector<TestReply> replies) {
  // With an empty list, `size() - 1` below would wrap around and the index would be out of range.
  check(!replies.empty(), "an empty sequence of replies");
  // serve() copies the handler for each request, so the position is shared between the copies
  // instead of stored in each. Two replies A and B are served as A, B, B.
  auto next = std::make_shared<std::size_t>(0);
  // Handlers run under no lock of ours; the counter needs one of its own.
  auto mutex = std::make_shared<std::mutex>();
  on(path, [replies = std::move(replies), next, mutex](const TestRequest&) {
    std::lock_guard lock(*mutex);
    const std::size_t i = std::min(*next, replies.size() - 1);
    ++*next;
    return replies[i];
  });
}

std::vector<TestRequest> HttpsTestService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int HttpsTestService::port() const { return state_->port; }

const std::filesystem::path& HttpsTestService::caFile() const { return state_->caFile; }

const std::filesystem::path& HttpsTestService::certificateFile() const { return state_->certificateFile; }

// A rule in curl's connect-to form: connections meant for port 443 of the service host go to the
// local port, while the URL, and with it the name checked by TLS, stays the same.
std::string HttpsTestService::connectTo() const {
  return std::string(build::kServiceHost) + ":443:127.0.0.1:" + std::to_string(state_->port);
}

HttpTestRoute HttpsTestService::route() const { return {connectTo(), caFile()}; }

std::string HttpsTestService::url(std::string_view pathAndQuery) const {
  return "https://" + std::string(build::kServiceHost) + std::string(pathAndQuery);
}

}  // namespace harmonova::testing
