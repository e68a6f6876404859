// AppShell: the bridge dispatcher. A message the page posts is taken only from
// the main frame of a bridge page on the service's origin while online; its
// identity and its action's fields are checked, then it becomes one call into
// the player, the login, the picker or the profile share. Nothing answers a
// message: every outcome reaches the page later as an event. A message that
// fails a check is dropped without a trace.
#include <exception>
#include <string>

#include "base/text.h"
#include "base/user_error.h"
#include "policy/media_policy.h"
#include "shell/app_shell.h"

namespace harmonova {

namespace {

// A queue of exactly 200 tracks passes and one of 201 is dropped before a single entry is parsed,
// which bounds the work one message can cause.
constexpr std::size_t kMaximumQueue = 200;
// Counted in graphemes and applied only to the copy echoed in an error event; the share receives
// the operation id uncut.
constexpr std::size_t kOperationIdCap = 100;
constexpr const char* kExportFailed = "Не удалось открыть сохранение профиля. Повтори попытку.";

}  // namespace

void AppShell::didReceiveScriptMessage(const ScriptMessage& message) {
  if (*offline_ || !BridgeMessage::trustedFrame(message.frame) || !message.body) return;
  const std::optional<Json> body = parseJson(*message.body, BridgeMessage::maximumDepth);
  if (!body || !body->is_object()) return;
  const std::string* action = jsonText(field(*body, "action"));
  if (action == nullptr) return;
  // No value means a malformed identity and ends here. A message with no identity still goes on
  // with present() false, and each action decides whether that is enough.
  const std::optional<BridgeMessage::Identity> identity = BridgeMessage::identity(*body);
  if (!identity) return;
  dispatch(*action, *body, *identity);
}

void AppShell::dispatch(const std::string& action, const Json& message, const BridgeMessage::Identity& identity) {
  // present() has to come first, because the two optionals are dereferenced right after it.
  const auto owner = [&] { return identity.present() && player_.ownsClientIntent(*identity.client, *identity.request); };

  // The actions down to acceptClientIntent() bypass the request counter. The owner's actions must
  // quote the number already bound, so posting them leaves it where it was.
  if (action == "roomOwner" || action == "roomCommandResult") {
    if (!owner()) return;
    if (action == "roomOwner") {
      (void)player_.configureRoom(message, *identity.client, *identity.request);
    } else {
      (void)player_.roomCommandResult(message, *identity.client, *identity.request);
    }
    return;
  }
  if (action == "effects") {
    // Ownership is the player's to check: it applies settings only for the owner.
    const std::optional<std::int64_t> revision = MediaPolicy::requestID(field(message, "revision"));
    const Json* config = field(message, "config");
    if (!identity.present() || !revision || config == nullptr || !config->is_object()) return;
    (void)player_.configureEffects(*config, *revision, *identity.client, *identity.request);
    return;
  }
  // The optionals go on unchecked, even when empty: the player judges both the identity and the
  // fields of a rate message.
  if (action == "rate") {
    (void)player_.configureRate(message, identity.client, identity.request);
    return;
  }
  if (action == "capabilities" || action == "exportProfile") {
    if (!owner()) return;
    if (action == "capabilities") {
      event("capabilities", player_.capabilities());
    } else {
      exportProfile(message, identity);
    }
    return;
  }

  // Comparing the optional with true makes a missing or unreadable flag count as no handshake. On
  // any action but "queue" the flag is ignored.
  const bool handshake = action == "queue" && BridgeMessage::checkedBool(field(message, "handshake")) == true;
  // Counted by the client intent before the action is looked at: an unknown
  // action or bad fields still advance the request number (or bind a client).
  if (!player_.acceptClientIntent(identity.client, identity.request, handshake)) return;
  dispatchGeneral(action, message);
}

void AppShell::dispatchGeneral(const std::string& action, const Json& message) {
  if (action == "queue") {
    const Json* tracks = field(message, "tracks");
    if (tracks == nullptr || !tracks->is_array() || tracks->size() > kMaximumQueue) return;
    std::vector<SavedTrack> queue;
    for (const Json& entry : *tracks) {
      // One bad entry refuses the whole message. The player is called only after every check, so
      // its earlier queue stays as it was.
      if (!entry.is_object()) return;
      std::optional<SavedTrack> track = SavedTrack::make(entry);
      if (!track) return;
      queue.push_back(std::move(*track));
    }
    const std::optional<std::int64_t> index = BridgeMessage::checkedInteger(field(message, "index"));
    const std::string* repeat = jsonText(field(message, "repeat"));
    const std::optional<bool> shuffle = BridgeMessage::checkedBool(field(message, "shuffle"));
    // Only the kinds are checked here; the index's range and the repeat word go to the player as
    // they came.
    if (!index || repeat == nullptr || !shuffle) return;
    player_.configureQueue(std::move(queue), *index, *repeat, *shuffle);
  } else if (action == "play") {
    std::optional<std::int64_t> queueIndex;
    if (const Json* index = field(message, "queueIndex")) {
      // An absent index is fine and stays empty, but one that is present and unusable, even null,
      // refuses the play rather than being ignored.
      queueIndex = MediaPolicy::queueIndex(index);
      if (!queueIndex) return;
    }
    std::optional<SavedTrack> track = SavedTrack::make(message);
    if (!track) return;
    // The track's fields lie on the message itself, unlike "download", which nests them under
    // "track". A missing or excessive position does not refuse the message; time() turns it into a
    // usable one.
    player_.play(std::move(*track), MediaPolicy::time(field(message, "position")), /*localQueue=*/false,
                 /*prepare=*/false, queueIndex);
  } else if (action == "pause") {
    player_.pause();
  } else if (action == "resume") {
    player_.resume();
  } else if (action == "stop") {
    player_.stop();
  } else if (action == "seek") {
    player_.seek(MediaPolicy::time(field(message, "position")));
  } else if (action == "volume") {
    if (const std::optional<double> value = BridgeMessage::checkedDouble(field(message, "value"))) {
      player_.volume(*value);
    }
  } else if (action == "sleep") {
    const std::optional<double> minutes = MediaPolicy::number(field(message, "minutes"));
    // Exact comparison also drops fractions such as 15.5, so the cast below loses nothing.
    if (!minutes || (*minutes != 0 && *minutes != 15 && *minutes != 30 && *minutes != 45 && *minutes != 60)) return;
    player_.sleep(static_cast<std::int64_t>(*minutes));
  } else if (action == "download") {
    const Json* entry = field(message, "track");
    if (entry == nullptr || !entry->is_object()) return;
    if (std::optional<SavedTrack> track = SavedTrack::make(*entry)) player_.download(std::move(*track));
  } else if (action == "importAudio") {
    openAudioImporter();
  } else if (action == "removeDownload") {
    if (const std::string* id = jsonText(field(message, "id"))) player_.removeDownload(*id);
  } else if (action == "downloads") {
    // The list has to go out before publish(), so that the page gets the playback state after it.
    player_.listDownloads();
    player_.publish();
  } else if (action == "login") {
    login_.start(webView_->cookieStore());
  }
}

// Needs a present identity, since it dereferences both halves; dispatch() has already proved
// ownership.
void AppShell::exportProfile(const Json& message, const BridgeMessage::Identity& identity) {
  const std::string* json = jsonText(field(message, "json"));
  const std::string* filename = jsonText(field(message, "filename"));
  const std::string* operationId = jsonText(field(message, "operationId"));
  if (json == nullptr || filename == nullptr || operationId == nullptr) return;

  const Json owner{{"clientId", *identity.client}, {"requestId", *identity.request}};
  // The new owner is in place before present() runs, and the old one is kept in case the share
  // refuses.
  Json previous = std::exchange(profileExportOwner_, owner);
  std::string error;
  try {
    profileShare_.present(*json, *filename, *operationId);
    return;
  } catch (const UserError& userError) {
    error = userError.message();
  } catch (const std::exception&) {
    error = kExportFailed;
  }
  // A refusal can mean that an earlier export's sheet is still open. That export goes on, so its
  // identity must come back: if request 1 is open and request 2 is refused, the final event still
  // has to name request 1.
  profileExportOwner_ = std::move(previous);
  Json detail{{"state", "error"}, {"operationId", cappedGraphemes(*operationId, kOperationIdCap)}, {"error", error}};
  for (const auto& [key, value] : owner.items()) detail[key] = value;  // the owner's identity wins
  event("profileExport", detail);
}

}  // namespace harmonova
