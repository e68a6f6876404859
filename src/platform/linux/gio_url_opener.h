// GioUrlOpener: the UrlOpener over GIO: the desktop's default handler for the
// URL's scheme (x-scheme-handler/https, x-scheme-handler/mailto), as the
// desktop's "Default Applications" settings name it.
//
// Main loop only. openURL() starts the launch and returns at once; the launch
// goes on in GIO's own time (its asynchronous form: the synchronous one may
// wait on D-Bus). The URL is passed on as written and never logged.
#pragma once

#include "platform/url_opener.h"

namespace harmonova {

class GioUrlOpener final : public UrlOpener {
 public:
  void openURL(const std::string& url) override;
};

}  // namespace harmonova
