/*
 * Offers the player on the session bus as an MPRIS object, turning D-Bus calls into remote
 * commands and the now-playing info into properties. A call arrives through Bus, goes to call()
 * and from there through press() to the handler registered for the command. In the other direction
 * the setters change the state first and then call announce(), which reads the new values through
 * property(), the same method that answers a client's read. The position is worked out on demand
 * from the last info and the time since it was set. Without a bus connection the state is still
 * kept, but nothing is sent.
 */
#include "platform/linux/mpris_remote_controls.h"

#include <gio/gio.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "build_info.h"
#include "platform/linux/glib/g_owned.h"

namespace harmonova {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The track id while nothing is shown; a D-Bus object path cannot be empty.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// The rate limits are only reported to clients; nothing here clamps a rate to them.
constexpr double kMinimumRate = 0.5;
constexpr double kMaximumRate = 2.0;
// A position further than this from where it should have run to is a jump.
constexpr double kSeekedThreshold = 1.0;

// GDBus checks incoming calls against this description and refuses unknown methods and wrong
// argument types itself, so call() can unpack its parameters unchecked. A property added here also
// needs a branch in property(), and the interface names must match the constants above, which are
// used to look them up.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The command's numeric value is its index in commands_, which therefore needs an entry for every
// command used.
std::size_t slot(RemoteCommand command) { return static_cast<std::size_t>(command); }

// MPRIS counts time in whole microseconds: 1.5 s becomes 1500000. A NaN or infinite value, such as
// an unknown duration, becomes 0, because rounding it to an integer has no defined result.
std::int64_t micros(double seconds) {
  return std::isfinite(seconds) ? static_cast<std::int64_t>(std::llround(seconds * 1e6)) : 0;
}

}  // namespace

// Adapts GDBus's C callbacks to the member functions; `self` is the pointer given when the objects
// were registered.
struct MprisRemoteControls::Bus {
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<MprisRemoteControls*>(self)->call(interface, method, parameters, invocation);
  }
  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                       GError**, gpointer self) {
    return static_cast<MprisRemoteControls*>(self)->property(interface, name);
  }
  // Rate and Volume are writable in MPRIS; this player keeps its own and ignores the writes.
  static gboolean set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, GError**,
                      gpointer) {
    // TRUE tells GDBus that the write succeeded, so the client gets no error, and its next read
    // shows the player's own value again.
    return TRUE;
  }
  static constexpr GDBusInterfaceVTable vtable = {call, get, set, {}};
};

MprisRemoteControls::MprisRemoteControls(std::string busName)
    : connection_(GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
  // With no session bus the other methods find connection_ null and send nothing.
  if (!connection_) return;
  // The node may go at the end of the constructor: each registration holds its own reference to
  // its interface description.
  const GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  rootRegistration_ = g_dbus_connection_register_object(connection_.get(), kObjectPath,
                                                        g_dbus_node_info_lookup_interface(node.get(), kRootInterface),
                                                        &Bus::vtable, this, nullptr, nullptr);
  playerRegistration_ = g_dbus_connection_register_object(
      connection_.get(), kObjectPath, g_dbus_node_info_lookup_interface(node.get(), kPlayerInterface), &Bus::vtable,
      this, nullptr, nullptr);
  // The name is requested last, so that a client that sees it appear finds both interfaces already
  // in place.
  nameOwner_ = g_bus_own_name_on_connection(connection_.get(), busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                            nullptr, nullptr, nullptr);
}

// The registrations hold a plain pointer to this object, so they must end before it does. The name
// is given up first, the reverse of the order in which things were set up.
MprisRemoteControls::~MprisRemoteControls() {
  if (!connection_) return;
  g_bus_unown_name(nameOwner_);
  g_dbus_connection_unregister_object(connection_.get(), playerRegistration_);
  g_dbus_connection_unregister_object(connection_.get(), rootRegistration_);
}

void MprisRemoteControls::setRaise(std::function<void()> raise) {
  const bool could = raise_ != nullptr;
  raise_ = std::move(raise);
  // CanRaise only says whether there is a callback, so replacing one callback with another
  // announces nothing.
  if (could != (raise_ != nullptr)) announce(kRootInterface, {"CanRaise"});
}

// A command has one handler, and a later registration replaces the earlier one. The number ties
// each Subscription to its own registration: if 5 was replaced by 6, ending 5 finds 6 in the slot
// and leaves the newer handler alone.
Subscription MprisRemoteControls::addTarget(RemoteCommand command, Handler handler) {
  Command& c = commands_[slot(command)];
  const std::uint64_t registration = nextRegistration_++;
  c.handler = std::move(handler);
  c.registration = registration;
  announceCommands();
  return Subscription([this, alive = alive_.handle(), command, registration] {
    // The Subscription may outlive this object; its commands must not be touched then.
    if (!alive) return;
    Command& registered = commands_[slot(command)];
    if (registered.registration != registration) return;
    registered.handler = nullptr;
    announceCommands();
  });
}

void MprisRemoteControls::setEnabled(RemoteCommand command, bool enabled) {
  if (commands_[slot(command)].enabled == enabled) return;
  commands_[slot(command)].enabled = enabled;
  announceCommands();
}

bool MprisRemoteControls::isEnabled(RemoteCommand command) const { return commands_[slot(command)].enabled; }

// Decides both what the Can... properties report and what press() carries out, so that the two
// agree.
bool MprisRemoteControls::offered(RemoteCommand command) const {
  const Command& c = commands_[slot(command)];
  return c.enabled && c.handler != nullptr;
}

void MprisRemoteControls::setNowPlaying(std::optional<NowPlayingInfo> info) {
  // Must be read before info_ and infoSetAt_ change, since shownPosition() works from both.
  const double expected = shownPosition();
  const bool wasShown = info_.has_value();
  // A track is recognised by title, artist and duration together, so a change of duration alone
  // also gives a new track id. A change of rate or elapsed time does not.
  const bool otherTrack = !info || !info_ || info->title != info_->title || info->artist != info_->artist ||
                          info->playbackDuration != info_->playbackDuration;
  if (info && otherTrack) ++track_;
  // Remembered so that Rate can still report the speed in use before a pause, when the info's own
  // rate is 0.
  if (info && info->playbackRate > 0) lastRate_ = info->playbackRate;
  // Compared before the move below, which leaves `info` without its value.
  const bool same = info == info_;
  info_ = std::move(info);
  infoSetAt_ = g_get_monotonic_time();
  if (same) return;
  // Position is left out: clients run it on by themselves from the rate, and only a jump is told
  // to them, by Seeked.
  announce(kPlayerInterface, {"PlaybackStatus", "Rate", "Metadata"});
  // For example, info set 3 s ago at 10 s and rate 1 is expected at 13 s: a new elapsed time of
  // 13.4 s is ordinary drift, one of 30 s sends Seeked with 30000000. A new track, or the first
  // info after none, sends no Seeked, as there is no earlier position to compare with.
  if (info_ && wasShown && !otherTrack && std::fabs(info_->elapsedPlaybackTime - expected) > kSeekedThreshold &&
      connection_) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", micros(info_->elapsedPlaybackTime)), nullptr);
  }
}

double MprisRemoteControls::shownPosition() const {
  if (!info_) return 0;
  // Time runs on from the moment the info was set: 60 s elapsed at rate 1.5, read 4 s later, gives
  // 66 s. A rate of 0 or below adds nothing. The monotonic clock keeps changes of the system time
  // out of this.
  const double ran = static_cast<double>(g_get_monotonic_time() - infoSetAt_) / 1e6 * std::max(info_->playbackRate, 0.0);
  double position = info_->elapsedPlaybackTime + ran;
  // Only a known duration caps the position; a zero, NaN or infinite one leaves it open.
  if (std::isfinite(info_->playbackDuration) && info_->playbackDuration > 0) {
    position = std::min(position, info_->playbackDuration);
  }
  return std::max(position, 0.0);
}

// Used both for the metadata and for checking SetPosition, so a client's id matches only while the
// track it was read from is still shown.
std::string MprisRemoteControls::trackId() const {
  return info_ ? "/org/mpris/MediaPlayer2/harmonova/track/" + std::to_string(track_) : kNoTrack;
}

RemoteCommandStatus MprisRemoteControls::press(RemoteCommand command, std::optional<double> position) {
  // A command that is not offered does nothing and counts as a success, so the client gets an
  // ordinary reply and no error.
  if (!offered(command)) return RemoteCommandStatus::success;
  // A copy: the handler may unregister itself.
  Handler handler = commands_[slot(command)].handler;
  return handler(RemoteCommandEvent{command, position});
}

// Every path must answer the invocation exactly once, since answering also gives up the reference
// to it. That is why the branches that reply themselves return at once and the rest fall through
// to the replies at the end.
void MprisRemoteControls::call(const char* interface, const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation) {
  RemoteCommandStatus status = RemoteCommandStatus::success;
  if (std::strcmp(interface, kRootInterface) == 0) {
    // The reply goes first: whoever raised the window may be waiting for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Quit comes here too and gets only the empty reply, in line with CanQuit being false.
    if (std::strcmp(method, "Raise") == 0 && raise_) {
      // Called through a copy, since the callback may replace raise_ while it runs.
      const std::function<void()> raise = raise_;
      raise();
    }
    return;
  }
  if (std::strcmp(interface, kPlayerInterface) == 0) {
    if (std::strcmp(method, "Play") == 0) {
      status = press(RemoteCommand::play);
    } else if (std::strcmp(method, "Pause") == 0 || std::strcmp(method, "Stop") == 0) {
      // There is no separate stop command, so Stop pauses.
      status = press(RemoteCommand::pause);
    } else if (std::strcmp(method, "PlayPause") == 0) {
      status = press(RemoteCommand::togglePlayPause);
    } else if (std::strcmp(method, "Next") == 0) {
      status = press(RemoteCommand::nextTrack);
    } else if (std::strcmp(method, "Previous") == 0) {
      status = press(RemoteCommand::previousTrack);
    } else if (std::strcmp(method, "Seek") == 0) {
      gint64 offset = 0;
      g_variant_get(parameters, "(x)", &offset);
      // Seek gives an offset, while the command takes an absolute position: with 42 s shown, an
      // offset of -5000000 asks for 37 s.
      status = press(RemoteCommand::changePlaybackPosition, shownPosition() + static_cast<double>(offset) / 1e6);
    } else if (std::strcmp(method, "SetPosition") == 0) {
      const gchar* track = nullptr;
      gint64 position = 0;
      // "&o" borrows the string from the parameters, so it is not freed here.
      g_variant_get(parameters, "(&ox)", &track, &position);
      // A position for another track than the one shown is stale: ignored.
      if (info_ && trackId() == track) {
        status = press(RemoteCommand::changePlaybackPosition, static_cast<double>(position) / 1e6);
      }
    } else if (std::strcmp(method, "OpenUri") == 0) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                    "Opening a URI is not supported");
      return;
    }
  }
  // Only commandFailed becomes a D-Bus error; any other status gets the normal empty reply.
  if (status == RemoteCommandStatus::commandFailed) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "The command failed");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns a new floating value that the receiver takes over, or null for a name it does not know.
// announce() puts the result straight into a variant, so it may only be given names handled here.
GVariant* MprisRemoteControls::property(const char* interface, const char* name) const {
  auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (std::strcmp(interface, kRootInterface) == 0) {
    if (is("CanRaise")) return g_variant_new_boolean(raise_ != nullptr);
    if (is("CanQuit") || is("HasTrackList")) return g_variant_new_boolean(FALSE);
    if (is("Identity")) return g_variant_new_string("Harmonova");
    if (is("DesktopEntry")) return g_variant_new_string(build::kApplicationId);
    // With a length of 0 the null array is never read, and the result is an empty list.
    if (is("SupportedUriSchemes") || is("SupportedMimeTypes")) return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (is("PlaybackStatus")) {
    return g_variant_new_string(!info_ ? "Stopped" : info_->playbackRate > 0 ? "Playing" : "Paused");
  }
  // While paused or with nothing shown this is the last playing rate, because MPRIS does not allow
  // a Rate of 0; the pause itself shows in PlaybackStatus.
  if (is("Rate")) return g_variant_new_double(info_ && info_->playbackRate > 0 ? info_->playbackRate : lastRate_);
  if (is("Volume")) return g_variant_new_double(1.0);
  if (is("Position")) return g_variant_new_int64(micros(shownPosition()));
  if (is("MinimumRate")) return g_variant_new_double(kMinimumRate);
  if (is("MaximumRate")) return g_variant_new_double(kMaximumRate);
  if (is("CanGoNext")) return g_variant_new_boolean(offered(RemoteCommand::nextTrack));
  if (is("CanGoPrevious")) return g_variant_new_boolean(offered(RemoteCommand::previousTrack));
  if (is("CanPlay")) return g_variant_new_boolean(offered(RemoteCommand::play));
  if (is("CanPause")) return g_variant_new_boolean(offered(RemoteCommand::pause));
  if (is("CanSeek")) return g_variant_new_boolean(offered(RemoteCommand::changePlaybackPosition));
  if (is("CanControl")) return g_variant_new_boolean(TRUE);
  if (is("Metadata")) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The track id is present even when nothing is shown; the other entries need info_.
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId().c_str()));
    if (info_) {
      g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(micros(info_->playbackDuration)));
      g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(info_->title.c_str()));
      // xesam:artist is a list of strings, so the one artist goes into a null-terminated array,
      // and -1 has GLib count up to the null.
      const gchar* artists[] = {info_->artist.c_str(), nullptr};
      g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
    }
    return g_variant_builder_end(&builder);
  }
  return nullptr;
}

// Sends all five together, whichever command changed, so callers need not know which property
// belongs to it.
void MprisRemoteControls::announceCommands() {
  announce(kPlayerInterface, {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek"});
}

// The values are read at the moment of the call, so the caller must have changed the state before.
void MprisRemoteControls::announce(const char* interface, std::initializer_list<const char*> names) {
  if (!connection_) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  for (const char* name : names) g_variant_builder_add(&changed, "{sv}", name, property(interface, name));
  // No destination means that every listener on the bus gets it. The last argument, the list of
  // properties changed without a value, is null and so sent empty, since each name comes with its
  // new value.
  g_dbus_connection_emit_signal(connection_.get(), nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", interface, &changed, nullptr), nullptr);
}

}  // namespace harmonova
