#include "platform/linux/webkit/link_activations.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace harmonova {
namespace {

// A page that keeps its web process busy cannot make the list grow without
// bound; the oldest activation goes first.
constexpr std::size_t kOpenActivations = 16;

// The main frame is its own top and its own parent.
bool loadsOwnTop(const std::string& target) {
  return target.empty() || target == "_self" || target == "_top" || target == "_parent";
}

}  // namespace

void LinkActivations::activated(Activation activation) {
  open_.push_back(std::move(activation));
  if (open_.size() > kOpenActivations) open_.pop_front();
}

void LinkActivations::ended(std::uint64_t frame) {
  std::erase_if(open_, [frame](const Activation& a) { return a.frame == frame; });
}

std::optional<TargetFrame> LinkActivations::take(const std::string& url, bool userGesture) {
  if (!userGesture) return std::nullopt;
  const auto found = std::find_if(open_.rbegin(), open_.rend(), [&](const Activation& a) { return a.url == url; });
  if (found == open_.rend()) return std::nullopt;
  const Activation activation = *found;
  open_.erase(std::next(found).base());
  if (activation.target == "_blank") return TargetFrame::none;
  return activation.mainFrame && loadsOwnTop(activation.target) ? TargetFrame::main : TargetFrame::sub;
}

}  // namespace harmonova
