/*
 * Drives a published MprisRemoteControls through the real session bus, from outside with the
 * playerctl program and from inside with GDBus calls and a signal subscription. The object answers
 * on the same main loop the test runs on, so each request is started asynchronously and the loop
 * is then run until the answer arrives; a blocking wait would keep the object from ever replying.
 * The fixture registers a recording handler for the six commands, and the tests compare what it
 * recorded, or what the bus returned, with the calls they made. Without a session bus address in
 * the environment the tests are skipped.
 */
#include "platform/linux/mpris_remote_controls.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build_info.h"
#include "platform/linux/glib/async_ready.h"
#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib_main_loop.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

// Runs playerctl against the object while the loop answers the bus; its
// output without the final line break.
std::string playerctl(GLibMainLoop& loop, std::vector<std::string> arguments) {
  // The array borrows the characters of `arguments`, which outlives the launch, and GLib finds its
  // end by the null pointer.
  std::vector<const char*> argv{"playerctl", "-p", "harmonova"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  // A launch that fails gives a text no test expects, so comparisons of the output fail visibly
  // instead of matching an empty string.
  if (process == nullptr) return "<no playerctl>";
  bool done = false;
  std::string out;
  struct Result {
    bool* done;
    std::string* out;
  } result{&done, &out};
  // The callback runs from inside runUntil below, while `done`, `out` and `result` are still on
  // this stack frame.
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        gchar* text = nullptr;
        // On failure `text` stays null and the output empty, but `done` is set either way so that
        // the wait ends.
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), async, &text, nullptr, nullptr) && text) {
          *r->out = text;
        }
        g_free(text);
        *r->done = true;
      },
      &result);
  loop.runUntil([&] { return done; }, 10s);
  g_object_unref(process);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class MprisRemoteControlsTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here and the test body does not run, though the members, `controls`
  // included, were already constructed.
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
    for (RemoteCommand command : {RemoteCommand::play, RemoteCommand::pause, RemoteCommand::togglePlayPause,
                                  RemoteCommand::nextTrack, RemoteCommand::previousTrack,
                                  RemoteCommand::changePlaybackPosition}) {
      // The subscription is kept because resetting it removes the handler. The order of the list
      // above fixes the indexes in `targets`: play is 0, previousTrack is 4.
      targets.push_back(controls.addTarget(command, [this](const RemoteCommandEvent& event) {
        pressed.push_back(event);
        return RemoteCommandStatus::success;
      }));
      // A command starts disabled, so a handler alone would not make it callable.
      controls.setEnabled(command, true);
    }
    ASSERT_TRUE(controls.published());
  }

  GLibMainLoop loop;
  MprisRemoteControls controls;
  // Declared after `controls`, hence destroyed before it: the handlers are unregistered while the
  // object still exists.
  std::vector<Subscription> targets;
  std::vector<RemoteCommandEvent> pressed;
};

TEST_F(MprisRemoteControlsTest, PlayerctlReadsStatusMetadataAndPosition) {
  EXPECT_EQ(playerctl(loop, {"status"}), "Stopped");
  // The numbers are length and elapsed time in seconds, then the rate. Rate 0 reads as Paused, and
  // 200 s becomes an mpris:length of 200000000 microseconds.
  controls.setNowPlaying(NowPlayingInfo{"Песня", "Артист", 200, 12, 0});
  EXPECT_EQ(playerctl(loop, {"status"}), "Paused");
  EXPECT_EQ(playerctl(loop, {"metadata", "--format", "{{title}}|{{artist}}|{{mpris:length}}"}),
            "Песня|Артист|200000000");
  EXPECT_EQ(playerctl(loop, {"position"}), "12.000000");
  // From here the position moves. std::stoi below drops the fraction, so 12.4 still counts as 12,
  // provided the read comes within a second.
  controls.setNowPlaying(NowPlayingInfo{"Песня", "Артист", 200, 12, 1});
  EXPECT_EQ(playerctl(loop, {"status"}), "Playing");
  // Position runs on while playing; playerctl extrapolates too, so whole seconds.
  EXPECT_EQ(std::stoi(playerctl(loop, {"position"})), 12);
}

TEST_F(MprisRemoteControlsTest, PlayerctlCommandsReachTheHandlers) {
  controls.setNowPlaying(NowPlayingInfo{"Песня", "Артист", 200, 12, 1});
  playerctl(loop, {"play-pause"});
  playerctl(loop, {"next"});
  playerctl(loop, {"previous"});
  playerctl(loop, {"pause"});
  playerctl(loop, {"play"});
  playerctl(loop, {"position", "42"});
  // Asserted, not expected, because the indexing below needs all six entries.
  ASSERT_EQ(pressed.size(), 6u);
  EXPECT_EQ(pressed[0].command, RemoteCommand::togglePlayPause);
  EXPECT_EQ(pressed[1].command, RemoteCommand::nextTrack);
  EXPECT_EQ(pressed[2].command, RemoteCommand::previousTrack);
  EXPECT_EQ(pressed[3].command, RemoteCommand::pause);
  EXPECT_EQ(pressed[4].command, RemoteCommand::play);
  EXPECT_EQ(pressed[5].command, RemoteCommand::changePlaybackPosition);
  ASSERT_TRUE(pressed[5].positionTime.has_value());
  EXPECT_DOUBLE_EQ(*pressed[5].positionTime, 42.0);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(pressed[i].positionTime.has_value()) << i;

  // A disabled command is not offered and does nothing; an unregistered one neither.
  pressed.clear();
  controls.setEnabled(RemoteCommand::nextTrack, false);
  targets[4].reset();  // previousTrack
  playerctl(loop, {"next"});
  playerctl(loop, {"previous"});
  EXPECT_TRUE(pressed.empty());
}

// The flags and the information reach listeners as PropertiesChanged, a jump
// of the position as Seeked.
TEST_F(MprisRemoteControlsTest, ChangesAreSignalled) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  struct Seen {
    std::map<std::string, std::string> properties;
    std::vector<gint64> seeked;
  } seen;
  // With no sender, interface or signal name given, one subscription receives both
  // PropertiesChanged and Seeked from this path, and the callback tells them apart by name.
  const unsigned subscription = g_dbus_connection_signal_subscribe(
      bus, nullptr, nullptr, nullptr, "/org/mpris/MediaPlayer2", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
         gpointer data) {
        auto* s = static_cast<Seen*>(data);
        if (std::string(signal) == "Seeked") {
          gint64 position = 0;
          g_variant_get(parameters, "(x)", &position);
          s->seeked.push_back(position);
          return;
        }
        // Child 1 of PropertiesChanged is the dictionary of changed values; child 0 is the
        // interface name.
        GVariant* changed = g_variant_get_child_value(parameters, 1);
        GVariantIter iter;
        g_variant_iter_init(&iter, changed);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // `key` points into `changed`, which must therefore live until the loop ends, while
        // `value` is a new reference to release on each turn. A later signal overwrites the text
        // of an earlier one.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
          gchar* text = g_variant_print(value, FALSE);
          s->properties[key] = text;
          g_free(text);
          g_variant_unref(value);
        }
        g_variant_unref(changed);
      },
      &seen, nullptr);

  // Signalled before PlaybackStatus, so once the wait below sees that property, CanSeek has
  // arrived too.
  controls.setEnabled(RemoteCommand::changePlaybackPosition, false);
  controls.setNowPlaying(NowPlayingInfo{"Песня", "Артист", 200, 12, 1});
  ASSERT_TRUE(loop.runUntil([&] { return seen.properties.count("PlaybackStatus") != 0; }, 5s));
  EXPECT_EQ(seen.properties["CanSeek"], "false");
  EXPECT_EQ(seen.properties["CanGoNext"], "true");
  EXPECT_EQ(seen.properties["PlaybackStatus"], "'Playing'");
  EXPECT_EQ(seen.properties.count("Position"), 0u);

  // Same track and rate, but 90 s is far from the 12 s and a little that playback would have
  // reached, so this counts as a jump. Seeked carries it in microseconds: 90 s is 90'000'000.
  controls.setNowPlaying(NowPlayingInfo{"Песня", "Артист", 200, 90, 1});
  ASSERT_TRUE(loop.runUntil([&] { return !seen.seeked.empty(); }, 5s));
  EXPECT_EQ(seen.seeked.front(), 90'000'000);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);
}

// One call of the root object's `method` on the bus, answered by the loop;
// the reply printed as GVariant text, or the error's message.
std::string callRoot(GLibMainLoop& loop, const char* interface, const char* method, GVariant* parameters) {
  // g_bus_get_sync returns a reference owned by the caller, which adopt takes over without adding
  // another.
  const GRef<GDBusConnection> bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  std::optional<std::string> reply;
  auto ready = asyncReady([&reply](GObject* source, GAsyncResult* result) {
    GErrorPtr error;
    const GOwned<GVariant, g_variant_unref> value(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, outParam(error)));
    // Either outcome fills `reply`, so an error answer ends the wait as well.
    reply = value ? GCharPtr(g_variant_print(value.get(), FALSE)).get() : error->message;
  });
  // The call consumes the floating `parameters`. Its limit of 5000 ms is shorter than the loop's
  // 10 s, so a call left unanswered comes back as an error text.
  g_dbus_connection_call(bus.get(), "org.mpris.MediaPlayer2.harmonova", "/org/mpris/MediaPlayer2", interface, method,
                         parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, ready.callback, ready.data);
  EXPECT_TRUE(loop.runUntil([&] { return reply.has_value(); }, 10s));
  return reply.value_or("<no reply>");
}

std::string rootProperty(GLibMainLoop& loop, const char* name) {
  return callRoot(loop, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.mpris.MediaPlayer2", name));
}

// The desktop's media widget names the application's desktop entry, and can
// bring its window forward only while a raise is set.
TEST_F(MprisRemoteControlsTest, DesktopEntryAndRaise) {
  // Get returns a tuple of one variant: the angle brackets mark the variant and the trailing comma
  // the single-element tuple.
  EXPECT_EQ(rootProperty(loop, "DesktopEntry"), std::string("(<'") + build::kApplicationId + "'>,)");
  EXPECT_EQ(rootProperty(loop, "CanRaise"), "(<false>,)");
  callRoot(loop, "org.mpris.MediaPlayer2", "Raise", nullptr);  // nothing to call

  int raised = 0;
  controls.setRaise([&] { ++raised; });
  EXPECT_EQ(rootProperty(loop, "CanRaise"), "(<true>,)");
  // An empty tuple is a successful reply without values; an error would have given its message
  // here.
  EXPECT_EQ(callRoot(loop, "org.mpris.MediaPlayer2", "Raise", nullptr), "()");
  EXPECT_EQ(raised, 1);

  controls.setRaise(nullptr);
  EXPECT_EQ(rootProperty(loop, "CanRaise"), "(<false>,)");
  callRoot(loop, "org.mpris.MediaPlayer2", "Raise", nullptr);
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace harmonova
