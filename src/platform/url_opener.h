// UrlOpener: hands a URL to the desktop's default handler for it: the system
// browser for an https page (the login's confirmation page, an outside link),
// the mail client for a mailto link.
//
//   opener.openURL("https://music.example/connect?code=ABCD-EFGH-JK");
//
// Main loop only. openURL() returns at once and reports nothing back: no
// result, no callback. A missing handler or one that fails to start is not
// the caller's concern.
//
// On Linux it is GIO's launch of the default handler for the URL's scheme
// (platform/linux/). That implementation must not block the main loop (the
// asynchronous launch, never the synchronous one, which waits on D-Bus), must
// pass the text on unchanged (no re-encoding, no normalising), and must not
// log it: a URL may carry a code meant for the user alone.
#pragma once

#include <string>

namespace harmonova {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // openURL()
  //
  // Asks the desktop to open `url`, an absolute URL text, with its default
  // handler.
  virtual void openURL(const std::string& url) = 0;
};

}  // namespace harmonova
