// DemoUrlOpener: the demo program's way to the system browser. The demo
// service's confirmation page lives under the service host, which only the
// program reaches (through the service's proxy); the browser is handed the
// same page as the service serves it on 127.0.0.1 instead. Every other URL
// goes to the desktop unchanged.
//
//   DemoUrlOpener browser(demo, desktop);
//   browser.openURL("https://<service host>/connect?code=ABCD-EFGH-JK");  // opens http://127.0.0.1:…/connect?code=…
//
// Main loop only. `service` and `desktop` must outlive it.
#pragma once

#include <string>

#include "demo/demo_service.h"
#include "platform/url_opener.h"

namespace harmonova {

class DemoUrlOpener final : public UrlOpener {
 public:
  DemoUrlOpener(const DemoService& service, UrlOpener& desktop) : service_(service), desktop_(desktop) {}

  void openURL(const std::string& url) override { desktop_.openURL(service_.browserUrl(url).value_or(url)); }

  // desktopHasBrowser()
  //
  // Whether the desktop names a default handler for http pages (a headless
  // session has none: the demo then approves its login codes by itself).
  [[nodiscard]] static bool desktopHasBrowser();

 private:
  const DemoService& service_;
  UrlOpener& desktop_;
};

}  // namespace harmonova
