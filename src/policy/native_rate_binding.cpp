/*
 * Holds the last accepted rate change with its client, request and revision, and answers from that
 * state. accept() checks everything before it writes, so a refusal changes nothing, while
 * acceptsLegacy() and acknowledgement() only read.
 */
#include "policy/native_rate_binding.h"

#include "policy/media_policy.h"

namespace harmonova {

namespace {

constexpr std::int64_t kLargestWhole = 9007199254740991;  // 2^53 - 1

bool inRange(std::int64_t number) { return number >= 1 && number <= kLargestWhole; }

}  // namespace

bool NativeRateBinding::accept(const NativeRatePreferences& changed, std::int64_t changeRevision,
                               std::string_view changeClient, std::int64_t changeRequest) {
  if (!MediaPolicy::localIdentifier("local:" + std::string(changeClient))) return false;
  if (!inRange(changeRevision) || !inRange(changeRequest)) return false;
  // Revisions are compared within one client only. The request is not compared with the stored
  // one, so a repeat of the same revision may even lower it.
  if (changeClient == client) {
    if (changeRevision < revision) return false;
    if (changeRevision == revision && changed != preferences) return false;
  }
  client = std::string(changeClient);
  request = changeRequest;
  revision = changeRevision;
  preferences = changed;
  return true;
}

bool NativeRateBinding::acceptsLegacy(std::optional<std::string_view> from) const {
  return revision == 0 || !from || *from != client;
}

Json NativeRateBinding::acknowledgement(std::optional<std::string_view> to, std::int64_t toRequest,
                                        bool applied) const {
  Json result = Json::object();
  // Only the latest request matches: after a repeat moves the request from 10 to 12, asking for 10
  // gives an empty object.
  if (revision <= 0 || !to || *to != client || toRequest != request) return result;
  result["rateRevision"] = revision;
  result["rateAppliedRevision"] = applied ? revision : 0;
  result["rateState"] = applied ? "applied" : "pending";
  return result;
}

void NativeRateBinding::clear() { *this = NativeRateBinding(); }

}  // namespace harmonova
