// The application as the user meets it, under the test's own X server: the
// real window, the real shell, player and login, the real web view on the test
// web application (through its proxy) and the login's requests over curl to
// its test service; the player's system side, the media controls, the audio
// session and the files are the fakes. Each screen is driven through its
// widgets, and a screenshot of each goes to the test output folder.
#include "app/window/harmonova_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/local_audio_files.h"
#include "platform/linux/curl_http_session.h"
#include "platform/linux/glib_main_loop.h"
#include "testing/linux/web_view_fixture.h"
#include "testing/linux/window_test_support.h"
#include "testing/accelerated_loop.h"
#include "testing/fake_application_support_directory.h"
#include "testing/fake_audio_session.h"
#include "testing/fake_background_time.h"
#include "testing/fake_file_assets.h"
#include "testing/fake_picked_file_access.h"
#include "testing/fake_remote_controls.h"
#include "testing/fake_share_files.h"
#include "testing/fake_system_player.h"
#include "testing/fake_url_opener.h"
#include "testing/fake_user_defaults.h"
#include "testing/fake_uuid_source.h"
#include "testing/fake_wall_clock.h"

namespace harmonova {
namespace {

using namespace window_test;
using webkit_test::runUntil;
using testing::TestReply;

class HarmonovaAppTest : public ::testing::Test {
 protected:
  // `speed`: how many times as fast the program's time runs (its waits, the
  // player's playback).
  explicit HarmonovaAppTest(int speed = 1) : loop_(glib_, speed), http_(web_.service().route()) {}

  ~HarmonovaAppTest() override { app_.reset(); }

  // Starts the application as the desktop does: registered, then activated.
  void start() {
    app_ = std::make_unique<HarmonovaApp>(HarmonovaPlatform{
        .player = PlayerPlatform{.loop = loop_,
                                 .wallClock = clock_,
                                 .uuids = uuids_,
                                 .player = player_,
                                 .taps = player_.taps(),
                                 .audioSession = audioSession_,
                                 .remoteControls = remoteControls_,
                                 .backgroundTime = backgroundTime_,
                                 .applicationSupport = applicationSupport_,
                                 .httpSessions = http_,
                                 .standardDefaults = defaults_,
                                 .fileAssets = fileAssets_,
                                 .pickedFiles = pickedFiles_},
        .urlOpener = browser_,
        .shareFiles = shareFiles_,
        .webViews = webkit_test::viewOptions(web_, directory_.path()),
    });
    ASSERT_TRUE(g_application_register(G_APPLICATION(app_->application()), nullptr, nullptr));
    g_application_activate(G_APPLICATION(app_->application()));
    ASSERT_NE(app_->window(), nullptr);
    ASSERT_NE(app_->shell(), nullptr);
  }

  void startLoaded() {
    start();
    ASSERT_TRUE(runUntil([&] { return !*shell().loading() && !events("capabilities").empty(); }));
    settle();
  }

  AppShell& shell() { return *app_->shell(); }
  const AppScreenView& screen() { return *app_->screen(); }

  // Lets GTK lay out and draw.
  static void settle() { webkit_test::runFor(0.3); }

  std::vector<Json> events(const std::string& name) const { return webkit_test::pageEvents(web_, name); }

  void page(const std::string& script) { shell().webView().evaluateJavaScript(script); }

  // Three saved tracks in the library the player reads at start-up.
  void saveLibrary() {
    const std::filesystem::path library = applicationSupport_.path() / "Offline";
    std::filesystem::create_directories(library);
    for (const SavedTrack& track : tracks_) std::ofstream(library / *LocalAudioFiles::filename(track)) << "audio";
    std::ofstream(library / "index.json") << SavedTrack::encodeList(tracks_).dump();
  }

  const std::vector<SavedTrack> tracks_ = threeTracks();
  testing::TestWebApp web_;
  testing::TemporaryDirectory directory_;
  GLibMainLoop glib_;
  testing::AcceleratedLoop loop_;
  testing::FakeWallClock clock_;
  testing::FakeUuidSource uuids_;
  testing::FakeSystemPlayer player_{loop_};
  testing::FakeAudioSession audioSession_{loop_};
  testing::FakeRemoteControls remoteControls_;
  testing::FakeBackgroundTime backgroundTime_;
  testing::FakeApplicationSupportDirectory applicationSupport_;
  CurlHttpSessionFactory http_;
  testing::FakeUserDefaults defaults_;
  testing::FakeFileAssets fileAssets_{loop_};
  testing::FakePickedFileAccess pickedFiles_;
  testing::FakeUrlOpener browser_;
  testing::FakeShareFiles shareFiles_;
  std::unique_ptr<HarmonovaApp> app_;
};

TEST_F(HarmonovaAppTest, OnlineThePageFillsTheWindowAndEachActivationReachesTheShell) {
  start();
  // Drawn at once: the page loading under its overlay.
  const RootScreenView::Parts& root = screen().root().parts();
  EXPECT_TRUE(shown(root.page));
  EXPECT_TRUE(shown(root.loadingOverlay));
  EXPECT_EQ(text(root.loadingLabel), "Открываем Harmonova…");
  EXPECT_FALSE(shown(root.offlineScreen));

  ASSERT_TRUE(runUntil([&] { return !*shell().loading() && !events("capabilities").empty(); }));
  settle();
  EXPECT_TRUE(shown(root.page));
  EXPECT_FALSE(shown(root.loadingOverlay));
  EXPECT_FALSE(shown(root.loadErrorView));
  EXPECT_EQ(gtk_window_get_child(app_->window()), screen().root().widget());
  EXPECT_TRUE(gtk_widget_is_ancestor(root.page, GTK_WIDGET(app_->window())));
  screenshot(app_->window(), "app-online.png");

  // Hidden and shown again: the shell comes to the foreground once more, and
  // the page hears the capabilities again.
  const std::size_t before = events("capabilities").size();
  gtk_widget_set_visible(GTK_WIDGET(app_->window()), FALSE);
  settle();
  EXPECT_EQ(events("capabilities").size(), before);
  gtk_window_present(app_->window());
  ASSERT_TRUE(runUntil([&] { return events("capabilities").size() == before + 1; }));
}

TEST_F(HarmonovaAppTest, LoginSheetWithACode) {
  const std::string confirmation = web_.url("/connect?code=ABCD-EFGH-JK");
  web_.service().on("/api/desktop/start", TestReply::json(200, Json({{"deviceCode", std::string(42, 'd') + "_"},
                                                                     {"code", "ABCD-EFGH-JK"},
                                                                     {"verificationUrl", confirmation},
                                                                     {"expiresIn", 300}})
                                                                   .dump()));
  web_.service().on("/api/desktop/poll", TestReply::json(200, R"({"pending":true})"));
  startLoaded();
  const LoginSheet& sheet = screen().loginSheet();
  const LoginSheet::Parts& p = sheet.parts();
  EXPECT_FALSE(shown(GTK_WIDGET(sheet.window())));

  page("harmonovaTest.post({action: 'login'})");
  ASSERT_TRUE(runUntil([&] { return shown(GTK_WIDGET(sheet.window())) && shown(p.code); }))
      << shell().login().status() << " / " << text(p.status);
  settle();
  EXPECT_EQ(gtk_window_get_transient_for(sheet.window()), app_->window());
  EXPECT_TRUE(gtk_window_get_modal(sheet.window()));
  EXPECT_EQ(text(p.title), "Вход через Quorvant");
  EXPECT_EQ(text(p.status), shell().login().status());
  EXPECT_EQ(text(p.code), "ABCD-EFGH-JK");
  EXPECT_TRUE(shown(p.openBrowser));
  EXPECT_EQ(buttonText(p.openBrowser), "Подтвердить в браузере");
  EXPECT_EQ(buttonText(p.cancel), "Отмена");
  EXPECT_EQ(text(p.footnote), "Проверь код на странице подключения. Пароль Quorvant остаётся в браузере.");
  screenshot(sheet.window(), "app-login.png");

  // The browser button opens the confirmation page; "Отмена" ends the login
  // and the page hears it was cancelled.
  click(p.openBrowser);
  EXPECT_EQ(browser_.opened(), std::vector<std::string>{confirmation});
  click(p.cancel);
  EXPECT_FALSE(shell().login().presented());
  ASSERT_TRUE(runUntil([&] { return !shown(GTK_WIDGET(sheet.window())) && events("account").size() == 1; }));
  EXPECT_EQ(events("account")[0], Json({{"state", "cancelled"}}));

  // Closing the sheet's window is its dismissal: the same once more.
  page("harmonovaTest.post({action: 'login'})");
  ASSERT_TRUE(runUntil([&] { return shown(GTK_WIDGET(sheet.window())) && shown(p.code); }));
  gtk_window_close(sheet.window());
  ASSERT_TRUE(runUntil([&] { return !shown(GTK_WIDGET(sheet.window())) && events("account").size() == 2; }));
  EXPECT_EQ(events("account")[1], Json({{"state", "cancelled"}}));
  settle();
  EXPECT_EQ(events("account").size(), 2u);
}

// The page does not come: the load watchdog trips (the program's time runs 25
// times as fast) and the load-error view leads into the saved music.
class HarmonovaAppOfflineTest : public HarmonovaAppTest {
 protected:
  HarmonovaAppOfflineTest() : HarmonovaAppTest(25) {}
};

TEST_F(HarmonovaAppOfflineTest, ThreeSavedTracksOnePlaying) {
  TestReply stalled = TestReply::bytes("<p>late</p>", "text/html");
  stalled.delay = std::chrono::seconds(60);
  web_.service().on("/app/", stalled);
  saveLibrary();
  start();
  const RootScreenView::Parts& root = screen().root().parts();
  ASSERT_TRUE(runUntil([&] { return shown(root.loadErrorView); }, 10));
  EXPECT_EQ(text(root.loadErrorText), AppShell::loadFailedText);
  EXPECT_EQ(buttonText(root.retry), "Повторить");
  EXPECT_EQ(buttonText(root.savedMusic), "Сохранённая музыка");
  settle();
  screenshot(app_->window(), "app-load-error.png");

  click(root.savedMusic);
  const OfflineScreenView& offline = screen().offline();
  const OfflineScreenView::Parts& p = offline.parts();
  ASSERT_TRUE(runUntil([&] { return shown(root.offlineScreen) && *shell().offlineReady(); }));
  EXPECT_FALSE(shown(root.page));
  EXPECT_FALSE(shown(root.loadErrorView));
  const auto& rows = offline.rows();
  ASSERT_EQ(rows.size(), 3u);

  // A tap on the second row plays it from the saved library.
  gtk_widget_activate(rows[1].row);
  ASSERT_TRUE(runUntil([&] { return *shell().player().state() == "playing"; }));
  settle();
  EXPECT_TRUE(shell().player().isOfflineQueue());
  EXPECT_EQ(buttonText(p.back), "В приложение");
  EXPECT_EQ(buttonText(p.importButton), "Импорт");
  EXPECT_FALSE(shown(p.statusLabel));
  expectThreeTracksSecondPlaying(rows);
  EXPECT_TRUE(shown(p.nowPlaying));
  EXPECT_EQ(text(p.nowPlayingTitle), "Второй");
  EXPECT_EQ(buttonText(p.playPause), "Пауза");
  EXPECT_EQ(text(p.time).substr(text(p.time).find(" / ")), " / 3:00");
  screenshot(app_->window(), "app-offline.png");

  // The transport row, the repeat menu, the shuffle switch and the slider
  // reach the player.
  NativePlayer& player = shell().player();
  click(p.playPause);
  EXPECT_EQ(*player.state(), "paused");
  ASSERT_TRUE(runUntil([&] { return buttonText(p.playPause) == "Продолжить"; }));
  click(p.next);
  EXPECT_EQ((*player.current())->id(), tracks_[2].id());
  click(p.previous);
  EXPECT_EQ((*player.current())->id(), tracks_[1].id());
  gtk_drop_down_set_selected(GTK_DROP_DOWN(p.repeat), 2);
  EXPECT_EQ(*player.offlineRepeatMode(), "one");
  gtk_switch_set_active(GTK_SWITCH(p.shuffle), TRUE);
  EXPECT_TRUE(*player.offlineShuffle());
  EXPECT_EQ(*player.offlineRepeatMode(), "one");
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_sensitive(p.slider); }));
  gboolean handled = FALSE;
  g_signal_emit_by_name(p.slider, "change-value", GTK_SCROLL_STEP_FORWARD, 42.7, &handled);
  EXPECT_EQ(*player.playbackPosition(), 42.7);
  // The wheel jumps with no button down: nothing will end that drag but itself.
  g_signal_emit_by_name(p.slider, "change-value", GTK_SCROLL_JUMP, 50.5, &handled);
  EXPECT_EQ(*player.playbackPosition(), 50.5);

  // A row's delete takes its track out of the library and off the list.
  click(rows[0].remove);
  ASSERT_TRUE(runUntil([&] { return offline.rows().size() == 2; }));
  EXPECT_EQ(player.tracks()->size(), 2u);

  // "Импорт" opens the audio file picker over the window.
  click(p.importButton);
  ASSERT_TRUE(app_->documentPicker()->shown());
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(runUntil([&] { return (dialog = sheetOver(app_->window())) != nullptr; }));
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(runUntil([&] { return !app_->documentPicker()->shown() && sheetOver(app_->window()) == nullptr; }));

  // "В приложение": the page is asked for again.
  click(p.back);
  ASSERT_TRUE(runUntil([&] { return !*shell().offline() && shown(root.page); }));
  EXPECT_FALSE(shown(root.offlineScreen));
}

}  // namespace
}  // namespace harmonova
