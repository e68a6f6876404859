// LinkActivations: which navigation a person's activation of a link started,
// and which frame it loads into.
//
// WebKit's navigation policy says neither which frame a navigation loads into
// nor whether a person or a script clicked the link (a script's click() is a
// link click too). The web process extension reports each trusted activation
// of a link (a click, a tap, a key press; never a script's click() or a
// dispatched event) with the frame it happened in, that frame's main-frame
// flag and the link's URL and target; and, once that event and its default
// action are over, that the frame's activation ended. The default action asks
// for the link's navigation inside that span, so a navigation belongs to an
// activation that is still open and names the same URL. A frame learns that
// it is the main frame from WebKit, never from the page: an activation in a
// sub-frame never makes a navigation the main frame's, whatever its target.
//
//   activations.activated({.frame = 7, .mainFrame = true, .url = u, .target = ""});
//   activations.take(u, true) == TargetFrame::main;   // the link's navigation
//   activations.ended(7);                             // later: nothing more is its
//
// Main loop only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/web_view.h"

namespace harmonova {

class LinkActivations {
 public:
  struct Activation {
    // WebKit's id of the frame the link is in.
    std::uint64_t frame = 0;
    bool mainFrame = false;
    // The link's absolute URL.
    std::string url;
    // The link's target as the page wrote it, lower-cased ("" for none):
    // "_self", "_top", "_parent", "_blank" or a frame's name.
    std::string target;
  };

  // A person activated a link in `activation.frame`.
  void activated(Activation activation);

  // The activations of `frame` are over: no later navigation belongs to them.
  void ended(std::uint64_t frame);

  // take()
  //
  // For a link navigation to `url`: the frame it loads into when an open
  // activation of that link started it, and that activation is used up;
  // nothing when none did, and nothing either when WebKit says no user
  // gesture started the navigation (`userGesture` false; the activation then
  // stays). The main frame only for a link of the main frame that loads into
  // its own frame; no target frame for a link to a new window; a sub-frame
  // otherwise.
  [[nodiscard]] std::optional<TargetFrame> take(const std::string& url, bool userGesture);

 private:
  std::deque<Activation> open_;
};

}  // namespace harmonova
