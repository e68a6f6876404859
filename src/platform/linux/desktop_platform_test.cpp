// The small desktop stand-ins: the XDG directories, background time and the
// audio session.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "platform/linux/gstreamer/gstreamer_audio_session.h"
#include "platform/linux/desktop_background_time.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_init.h"
#include "platform/linux/json_file_user_defaults.h"
#include "platform/linux/xdg_application_support_directory.h"
#include "testing/temporary_directory.h"

// A device provider of our own, registered in the test process, whose one
// audio output the test plugs in and pulls out.
struct TestAudioDevice {
  // GObject casts between a type and its parent by address, so the parent structure has to be the
  // first member, here and in the three structures below.
  GstDevice parent;
};
struct TestAudioDeviceClass {
  GstDeviceClass parent;
};
// The macro defines test_audio_device_get_type() and refers to the class_init and init functions
// by this prefix, so their names must match it.
G_DEFINE_TYPE(TestAudioDevice, test_audio_device, GST_TYPE_DEVICE)
static void test_audio_device_class_init(TestAudioDeviceClass*) {}
static void test_audio_device_init(TestAudioDevice*) {}

struct TestAudioProvider {
  GstDeviceProvider parent;
};
struct TestAudioProviderClass {
  GstDeviceProviderClass parent;
};
G_DEFINE_TYPE(TestAudioProvider, test_audio_provider, GST_TYPE_DEVICE_PROVIDER)
static void test_audio_provider_class_init(TestAudioProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  // Starting succeeds without looking for hardware: the provider has no devices but those the test
  // adds by hand.
  provider->start = [](GstDeviceProvider*) -> gboolean { return TRUE; };
  provider->stop = [](GstDeviceProvider*) {};
  gst_device_provider_class_set_static_metadata(provider, "Test audio outputs", "Sink/Audio",
                                                "One output the test plugs and unplugs", "Harmonova");
}
static void test_audio_provider_init(TestAudioProvider*) {}

namespace harmonova {
namespace {

using namespace std::chrono_literals;

// The variables are set for the whole process and not restored, so each expectation relies on the
// setenv calls before it. The relative XDG_DATA_HOME has to be passed over in favour of HOME.
TEST(XdgDirectories, FollowTheEnvironment) {
  testing::TemporaryDirectory dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(XdgApplicationSupportDirectory().path(), dir.path() / "harmonova");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(XdgApplicationSupportDirectory().path(), dir.path() / ".local/share/harmonova");
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(JsonFileUserDefaults().file(), dir.path() / "harmonova/defaults.json");
}

TEST(DesktopBackgroundTime, GrantsNeverExpireAndEndReleasesTheHandler) {
  DesktopBackgroundTime time;
  auto captured = std::make_shared<int>(0);
  bool expired = false;
  const auto first = time.begin("download", [&expired, captured] { expired = true; });
  const auto second = time.begin("import", [&expired, captured] { expired = true; });
  EXPECT_NE(first, BackgroundTime::invalid);
  EXPECT_NE(second, BackgroundTime::invalid);
  EXPECT_NE(first, second);
  EXPECT_EQ(time.held(), 2u);
  time.end(first);
  time.end(second);
  EXPECT_EQ(time.held(), 0u);
  // Each handler held a copy of the pointer, so a count of 1 shows that end() destroyed both and
  // did not merely forget the identifiers.
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_FALSE(expired);
}

TEST(DesktopAudioSession, ActivationNeedsAnOutputThatOpens) {
  GLibMainLoop loop;
  // fakesink discards its input and needs no audio hardware, so activation can succeed on any
  // machine.
  DesktopAudioSession working(loop, [] { return gst_element_factory_make("fakesink", nullptr); });
  working.setPlaybackCategory();
  EXPECT_NO_THROW(working.setActive(true, false));
  EXPECT_NO_THROW(working.setActive(false, true));
  // A sink whose device cannot be opened.
  DesktopAudioSession broken(loop, [] {
    // filesink opens its file when it leaves the NULL state, and the missing directory makes that
    // fail.
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    g_object_set(sink, "location", "/nonexistent/dir/out", nullptr);
    return sink;
  });
  EXPECT_THROW(broken.setActive(true, false), std::exception);
}

TEST(DesktopAudioSession, AnOutputDeviceRemovedIsTheOldDeviceGoingAway) {
  ensureGStreamer();
  // Registered before the session first becomes active, so that the provider is there when
  // watching starts.
  ASSERT_TRUE(gst_device_provider_register(nullptr, "harmonovatestaudio", GST_RANK_PRIMARY + 1,
                                           test_audio_provider_get_type()));
  GLibMainLoop loop;
  DesktopAudioSession session(loop, [] { return gst_element_factory_make("fakesink", nullptr); });
  // Declared before the subscription and so destroyed after it: the callback never refers to a
  // dead vector.
  std::vector<AudioRouteChangeReason> changes;
  Subscription watch = session.observeRouteChanges([&](AudioRouteChangeReason r) { changes.push_back(r); });
  // Nothing is watched before something plays.
  EXPECT_FALSE(session.watchingDevices());
  session.setActive(true, false);
  ASSERT_TRUE(session.watchingDevices());

  GstDeviceProviderFactory* factory = gst_device_provider_factory_find("harmonovatestaudio");
  GstDeviceProvider* provider = gst_device_provider_factory_get(factory);  // the running one
  GstCaps* caps = gst_caps_new_empty_simple("audio/x-raw");
  auto* device = static_cast<GstDevice*>(g_object_new(test_audio_device_get_type(), "display-name", "Headphones",
                                                      "device-class", "Audio/Sink", "caps", caps, nullptr));
  gst_caps_unref(caps);
  // A new device has a floating reference, which the provider takes over when the device is added.
  // This extra one keeps the device alive past its removal, until the unref at the end of the
  // test.
  gst_object_ref(device);
  gst_device_provider_device_add(provider, device);
  // Waits the full 50 ms, as the condition is expected to stay false; a change reported for the
  // added device would end the wait early and fail here.
  EXPECT_FALSE(loop.runUntil([&] { return !changes.empty(); }, 50ms));  // a new device is no loss
  gst_device_provider_device_remove(provider, device);
  ASSERT_TRUE(loop.runUntil([&] { return !changes.empty(); }, 5s));
  // Compares the whole vector, so a second notification already delivered for the same removal
  // would fail too.
  EXPECT_EQ(changes, std::vector<AudioRouteChangeReason>{AudioRouteChangeReason::oldDeviceUnavailable});
  gst_object_unref(device);
  // Both the find and the get call returned a reference of the test's own, given back here.
  gst_object_unref(provider);
  gst_object_unref(factory);
}

}  // namespace
}  // namespace harmonova
