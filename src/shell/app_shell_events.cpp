// AppShell: page events, their hold-back and the flush.
#include "shell/app_shell.h"

#include "base/url.h"
#include "policy/media_policy.h"
#include "policy/native_room_delivery.h"
#include "shell/page_event.h"

namespace harmonova {

bool AppShell::pageReady() const {
  const std::optional<std::string> url = webView_->currentURL();
  return url && MediaPolicy::bridgePage(Url::parse(*url));
}

void AppShell::event(const std::string& name, const Json& detail) {
  if (name == "room-command" && !player_.canDeliverRoomCommand(detail)) return;
  const bool active = platform_.application.phase() == ApplicationPhase::active;
  if (NativeRoomDelivery::mayEvaluate(name, active, !*loading_, pageReady(), *offline_)) {
    if (const std::optional<std::string> script = PageEvent::script(name, detail)) {
      webView_->evaluateJavaScript(*script);
    }
    return;
  }
  held_.hold(name, detail, [this](const Json& command) { return player_.canDeliverRoomCommand(command); });
}

void AppShell::foreground() {
  if (*offline_ || platform_.application.phase() != ApplicationPhase::active || *loading_ || !pageReady()) return;
  // Each store is emptied before its events go, so one held back again waits
  // for the next flush instead of going twice.
  if (std::optional<Json> account = held_.takeAccount()) event("account", *account);
  if (std::optional<Json> profileExport = held_.takeProfileExport()) event("profileExport", *profileExport);
  for (const Json& download : held_.takeDownloads()) event("download", download);
  // event() drops a command that is no longer pending.
  for (const Json& command : held_.takeRoomCommands()) event("room-command", command);
  for (const Json& result : held_.takeRoomResults()) event("room-command-result", result);
  player_.listDownloads();  // the saved-track list, then the player's state
  event("capabilities", player_.capabilities());
}

void AppShell::profileExportEvent(const std::string& name, const Json& detail) {
  // The owner's "clientId" and "requestId" join the detail; the detail's own keys win.
  Json merged = detail;
  for (const auto& [key, value] : profileExportOwner_.items()) {
    if (!merged.contains(key)) merged[key] = value;
  }
  event(name, merged);
  const std::string* state = jsonText(field(detail, "state"));
  if (state == nullptr || *state != "sharing") profileExportOwner_ = Json::object();
}

}  // namespace harmonova
