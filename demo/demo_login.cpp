/*
 * Keeps a device login in memory from start to session: start() files a code under a random device
 * secret, approve() or a set delay makes it good, and poll() trades it once for a session that
 * session() looks up later. One map holds codes by device secret, another holds sessions by token,
 * and one mutex guards both. Time always comes in as an argument, steady time for codes and wall
 * time for sessions, so no method reads a clock itself.
 */
#include "demo/demo_login.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "service_host.h"

namespace harmonova {
namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr std::int64_t kSessionMilliseconds = 7LL * 24 * 3600 * 1000;
constexpr std::string_view kCookiePrefix = "__Host-hn_session=";
constexpr std::string_view kBearer = "Bearer ";

template <std::size_t N>
std::array<unsigned char, N> randomBytes() {
  std::array<unsigned char, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) throw std::runtime_error("no random bytes");
  return bytes;
}

// 43 characters of [A-Za-z0-9_-]: 32 random bytes, base64url without padding.
std::string secret() {
  const auto bytes = randomBytes<32>();
  // 32 bytes encode to 44 characters and EVP_EncodeBlock adds a closing NUL, so 45 of the 48 bytes
  // are used; the returned length leaves the NUL out.
  std::array<unsigned char, 48> text{};
  const int length = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
  std::string out(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
  out.erase(std::remove(out.begin(), out.end(), '='), out.end());
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

// "ABCD-EFGH-JK": letters and digits that cannot be mistaken for each other.
std::string userCode() {
  constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32: no bias from % 32
  const auto bytes = randomBytes<10>();
  std::string code;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Counts random characters, not text positions: hyphens put before characters 4 and 8 land at
    // text positions 4 and 9, the two that isUserCode() checks.
    if (i == 4 || i == 8) code += '-';
    code += kAlphabet[bytes[i] % kAlphabet.size()];
  }
  return code;
}

// The session cookie's value in a Cookie header ("a=b; __Host-hn_session=t").
std::optional<std::string_view> cookieToken(std::string_view header) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.starts_with(kCookiePrefix)) return pair.substr(kCookiePrefix.size());
    // The last pair must leave the loop here: npos + 1 wraps to 0, so remove_prefix() would remove
    // nothing and the loop would not end.
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

DemoLogin::DemoLogin(Options options) : options_(options) {}

// Checks the form only: a code with 0 or 1 passes although userCode() never produces one, so a
// caller still has to ask waiting() or approve().
bool DemoLogin::isUserCode(std::string_view code) {
  if (code.size() != 12) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const bool ok = (i == 4 || i == 9) ? c == '-' : (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

Json DemoLogin::start(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Clears codes that nobody polls any more. A code swept here is unknown to poll(), which then
  // answers 400 instead of 410.
  std::erase_if(pending_, [now](const auto& entry) { return entry.second.expires <= now; });
  const std::string device = secret();
  const std::string code = userCode();
  pending_[device] = Pending{.code = code, .expires = now + kCodeLifetime};
  return Json{{"deviceCode", device},
              {"code", code},
              {"verificationUrl", "https://" + std::string(build::kServiceHost) + "/connect?code=" + code},
              {"expiresIn", std::chrono::duration_cast<std::chrono::seconds>(kCodeLifetime).count()}};
}

DemoLogin::Answer DemoLogin::poll(const Json& body, Clock::time_point now, std::int64_t wallMilliseconds) {
  const std::string* device = jsonText(field(body, "deviceCode"));
  std::lock_guard lock(mutex_);
  const auto found = device ? pending_.find(*device) : pending_.end();
  if (found == pending_.end()) return {400, Json{{"error", "Неизвестный код входа."}}};
  // Expiry is tested before approval, so a code approved in time but polled too late still gets
  // 410.
  if (found->second.expires <= now) {
    pending_.erase(found);
    return {410, Json{{"error", "Код истёк."}}};
  }
  if (!approvedAt(found->second, now)) return {200, Json{{"pending", true}}};
  // Removed under the same lock that found it, so of two polls arriving together only one gets a
  // token.
  pending_.erase(found);
  const std::string token = secret();
  const std::int64_t expires = wallMilliseconds + kSessionMilliseconds;
  sessions_[token] = Session{.csrf = secret(), .expires = expires};
  return {200, Json{{"pending", false}, {"token", token}, {"user", {{"id", kAccountId}}}, {"expires", expires}}};
}

DemoLogin::Answer DemoLogin::session(std::optional<std::string_view> authorization,
                                     std::optional<std::string_view> cookie, std::int64_t wallMilliseconds) {
  std::optional<std::string_view> token;
  // A bearer token takes precedence: if it turns out unknown or expired, the cookie is not tried.
  if (authorization && authorization->starts_with(kBearer)) token = authorization->substr(kBearer.size());
  if (!token && cookie) token = cookieToken(*cookie);
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [wallMilliseconds](const auto& entry) { return entry.second.expires <= wallMilliseconds; });
  const auto found = token ? sessions_.find(std::string(*token)) : sessions_.end();
  if (found == sessions_.end()) return {200, Json{{"authenticated", false}}};
  return {200, Json{{"authenticated", true},
                    {"user", {{"id", kAccountId}, {"name", std::string(kAccountName)}}},
                    {"csrf", found->second.csrf}}};
}

bool DemoLogin::approve(std::string_view code, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& [device, pending] : pending_) {
    if (!pending.waitsAs(code, now)) continue;
    pending.approved = true;
    return true;
  }
  return false;
}

bool DemoLogin::waiting(std::string_view code, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  for (const auto& [device, pending] : pending_) {
    if (pending.waitsAs(code, now)) return !approvedAt(pending, now);
  }
  return false;
}

bool DemoLogin::approvedAt(const Pending& pending, Clock::time_point now) const {
  // Expiry minus lifetime is the start time. For a code started at 0 s with a delay of 3 s this is
  // 600 - 600 + 3, so it counts as approved from 3 s on, though the flag stays false. Callers hold
  // mutex_.
  return pending.approved || (options_.autoApprove && now >= pending.expires - kCodeLifetime + *options_.autoApprove);
}

}  // namespace harmonova
