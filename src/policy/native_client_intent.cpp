/*
 * Decides whether a page command may act, from a bound client id, its last request number and a
 * list of replaced ids. accept() finishes its checks before the first write, so a refusal leaves
 * all three untouched. A change of client passes through isRetired() and then retire().
 */
#include "policy/native_client_intent.h"

#include <algorithm>
#include <utility>

#include "policy/media_policy.h"

namespace harmonova {
namespace {

// The largest whole number a JSON double holds exactly.
constexpr std::int64_t kMaximumRequest = 9007199254740991;

}  // namespace

bool NativeClientIntent::accept(std::string_view client, std::int64_t request, bool handshake) {
  if (!MediaPolicy::localIdentifier("local:" + std::string(client))) return false;
  if (request < 1 || request > kMaximumRequest) return false;
  if (clientID_ && *clientID_ == client) {
    if (request < requestID_) return false;
  } else {
    if (!handshake || isRetired(client)) return false;
    // Must run before the assignment below, which would otherwise overwrite the id that has to be
    // remembered.
    if (clientID_) retire(std::move(*clientID_));
    clientID_ = std::string(client);
  }
  requestID_ = request;
  return true;
}

Json NativeClientIntent::fields() const {
  Json fields = Json::object();
  if (clientID_) {
    fields["clientId"] = *clientID_;
    fields["requestId"] = requestID_;
  }
  return fields;
}

bool NativeClientIntent::isRetired(std::string_view client) const {
  return std::find(retired_.begin(), retired_.end(), client) != retired_.end();
}

void NativeClientIntent::retire(std::string client) {
  retired_.push_back(std::move(client));
  if (retired_.size() > maximumRetired) retired_.erase(retired_.begin());
}

}  // namespace harmonova
