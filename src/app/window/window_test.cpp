// The window's screens as real GTK widgets under the test's own X server:
// each screen shows what its screen state says, with the fixed texts, and a
// click on a control reaches the call that control makes. A screenshot of
// each screen goes to the test output folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/linux/glib_main_loop.h"
#include "app/window/harmonova_app.h"
#include "app/window/login_sheet.h"
#include "app/window/offline_screen_view.h"
#include "app/window/root_screen_view.h"
#include "testing/linux/window_test_support.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using namespace window_test;

// One window with the root screen over a stand-in page, the offline screen
// over a scripted player, and the login sheet; every call recorded.
class WindowTest : public ::testing::Test {
 protected:
  // Runs once for the suite, as the tests share one application object. Registering emits the
  // application's startup, which GTK requires before windows are added to it; NON_UNIQUE keeps a
  // second process with the same ID from taking over that role.
  static void SetUpTestSuite() {
    gtk_init();
    app = gtk_application_new("org.harmonova.WindowTest", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    applyHarmonovaStyle();
  }
  static void TearDownTestSuite() { g_clear_object(&app); }

  // The order matters: the root view needs the page and the offline view's widget, and the login
  // sheet needs the window.
  WindowTest() {
    window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_default_size(window, 900, 700);
    gtk_widget_add_css_class(GTK_WIDGET(window), "harmonova");
    // GObject writes null into the field when the object goes away, which is what the destructor
    // checks. The same is done for the page below.
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    page = gtk_label_new("page");
    g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&page));
    offlineView = std::make_unique<OfflineScreenView>(offline);
    root = std::make_unique<RootScreenView>(page, offlineView->widget(),
                                            RootScreenActions{.reload = [this] { calls.push_back("reload"); },
                                                              .enterOffline = [this] { calls.push_back("enterOffline"); }});
    gtk_window_set_child(window, root->widget());
    sheet = std::make_unique<LoginSheet>(window, LoginSheetActions{.openBrowser = [this] { calls.push_back("openBrowser"); },
                                                                   .cancel = [this] { calls.push_back("cancel"); },
                                                                   .dismissed = [this] { calls.push_back("dismissed"); }});
    gtk_window_present(window);
  }

  // The sheet goes before the window it was created for. Destroying the window does not free the
  // screens' widgets yet, since both views still hold their own references; only after the resets
  // can the page's last reference go.
  ~WindowTest() override {
    sheet.reset();
    gtk_window_destroy(window);
    root.reset();
    offlineView.reset();
    settle();
    // Nothing of the screens outlives them.
    EXPECT_EQ(window, nullptr);
    // A pointer that is still set here means something kept a reference, for example a view or a
    // handler that was not released.
    EXPECT_EQ(page, nullptr);
  }

  // Tests change the input structs and then call this; it recomputes the three screens from them,
  // so an input change has no visible effect before it.
  void show() {
    root->show(rootScreenState(rootIn));
    offlineView->refresh();
    sheet->show(loginPresented, loginScreenState(loginIn));
    settle();
  }
  // Lets GTK lay out and draw.
  void settle() { loop.runUntil([] { return false; }, 150ms); }

  // The lambdas copy `log`, which holds only the fixture pointer, so they stay valid after this
  // function returns. Entries carry their arguments as text, and seek drops the fraction, so 42.7
  // is logged as "seek 42".
  OfflineScreenActions recording() {
    auto log = [this](std::string call) { calls.push_back(std::move(call)); };
    return {.back = [=] { log("back"); },
            .retry = [=] { log("retry"); },
            .importAudio = [=] { log("importAudio"); },
            .play = [=](const SavedTrack& t) { log("play " + t.title()); },
            .removeDownload = [=](const std::string& id) { log("remove " + id); },
            .seek = [=](double s) { log("seek " + std::to_string(static_cast<int>(s))); },
            .mediaCommand = [=](const std::string& c) { log(c); },
            .pause = [=] { log("pause"); },
            .resume = [=] { log("resume"); },
            .configureOffline = [=](const std::string& mode, bool shuffle) {
              log("configure " + mode + (shuffle ? " shuffled" : ""));
            }};
  }

  static GtkApplication* app;
  GLibMainLoop loop;
  std::vector<std::string> calls;
  RootScreenInput rootIn;
  OfflineScreenInput offlineIn;
  LoginScreenInput loginIn;
  bool loginPresented = false;
  // Declared after the inputs it reads and before offlineView, because members are destroyed in
  // reverse order and the screen must outlive its view. The first lambda returns a copy of the
  // current input, so later edits to offlineIn are picked up at the next evaluation.
  OfflineScreen offline{[this] { return offlineIn; }, recording()};
  GtkWindow* window = nullptr;
  GtkWidget* page = nullptr;
  std::unique_ptr<OfflineScreenView> offlineView;
  std::unique_ptr<RootScreenView> root;
  std::unique_ptr<LoginSheet> sheet;
};

GtkApplication* WindowTest::app = nullptr;

TEST_F(WindowTest, OnlineLayers) {
  rootIn.loading = true;
  show();
  const auto& p = root->parts();
  EXPECT_TRUE(shown(p.page));
  EXPECT_FALSE(shown(p.offlineScreen));
  EXPECT_TRUE(shown(p.loadingOverlay));
  EXPECT_EQ(text(p.loadingLabel), "Открываем Harmonova…");
  EXPECT_FALSE(shown(p.loadErrorView));
  screenshot(window, "online-loading.png");

  // An error while loading covers page and overlay; both buttons work.
  rootIn.loadError = "Не удалось открыть Harmonova. Проверь подключение к интернету.";
  show();
  EXPECT_TRUE(shown(p.loadErrorView));
  EXPECT_EQ(text(p.loadErrorText), rootIn.loadError);
  EXPECT_EQ(buttonText(p.retry), "Повторить");
  EXPECT_EQ(buttonText(p.savedMusic), "Сохранённая музыка");
  screenshot(window, "online-load-error.png");
  click(p.retry);
  click(p.savedMusic);
  EXPECT_EQ(calls, (std::vector<std::string>{"reload", "enterOffline"}));

  // Clearing the input must bring the page back on the same widgets, which is why `p` from the
  // first check is still used.
  rootIn = {};
  show();
  EXPECT_TRUE(shown(p.page));
  EXPECT_FALSE(shown(p.loadingOverlay));
  EXPECT_FALSE(shown(p.loadErrorView));
}

TEST_F(WindowTest, OfflineScreenWithThreeSavedTracksOnePlaying) {
  offlineIn.tracks = threeTracks();
  // Index 1 makes the second row the playing one, matching the title checked below.
  offlineIn.current = offlineIn.tracks[1];
  offlineIn.state = "playing";
  offlineIn.isOfflineQueue = true;
  offlineIn.playbackPosition = 61;
  offlineIn.playbackDuration = 200;
  offlineIn.ready = true;
  rootIn.offline = true;
  rootIn.loading = true;  // hidden with the page while offline
  show();
  const auto& r = root->parts();
  EXPECT_TRUE(shown(r.offlineScreen));
  EXPECT_FALSE(shown(r.page));
  EXPECT_FALSE(shown(r.loadingOverlay));

  const auto& p = offlineView->parts();
  EXPECT_EQ(buttonText(p.back), "В приложение");
  EXPECT_EQ(buttonText(p.importButton), "Импорт");
  EXPECT_FALSE(shown(p.statusLabel));
  EXPECT_FALSE(shown(p.emptyLibrary));
  const auto& rows = offlineView->rows();
  ASSERT_EQ(rows.size(), 3u);
  expectThreeTracksSecondPlaying(rows);
  EXPECT_TRUE(shown(p.nowPlaying));
  EXPECT_EQ(text(p.nowPlayingTitle), "Второй");
  // 61 seconds is 1 × 60 + 1 and 200 seconds is 3 × 60 + 20.
  EXPECT_EQ(text(p.time), "1:01 / 3:20");
  EXPECT_EQ(buttonText(p.playPause), "Пауза");
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(p.slider)), 61);
  EXPECT_TRUE(shown(p.repeat));
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(p.repeat)), 0u);
  EXPECT_FALSE(shown(p.hint));
  screenshot(window, "offline.png");

  // A tap on a row, each transport button, the menu, the switch, a slider
  // step and a delete reach the player.
  gtk_widget_activate(rows[2].row);
  click(p.previous);
  click(p.playPause);
  click(p.next);
  // Entry 2 is reported as mode "one". The recorder does not write the choice back into offlineIn,
  // so the player still counts as "off" and the shuffle click that follows reports "configure off
  // shuffled".
  gtk_drop_down_set_selected(GTK_DROP_DOWN(p.repeat), 2);
  gtk_switch_set_active(GTK_SWITCH(p.shuffle), TRUE);
  gboolean handled = FALSE;
  // Emits the signal a keyboard step would produce, with no button held, so the view seeks at once
  // instead of waiting for a release. The signal returns a boolean, so the emission needs
  // `handled` to store it.
  g_signal_emit_by_name(p.slider, "change-value", GTK_SCROLL_STEP_FORWARD, 42.7, &handled);
  click(rows[0].remove);
  click(p.importButton);
  click(p.back);
  // Comparing the whole list checks the order as well, and would reveal a control that fires twice
  // or a programmatic update mistaken for the user's. Play/pause gives "pause" because the state
  // is "playing".
  EXPECT_EQ(calls, (std::vector<std::string>{"play Третий", "previous", "pause", "next", "configure one",
                                             "configure off shuffled", "seek 42", "remove " + offlineIn.tracks[0].id(),
                                             "importAudio", "back"}));

  // While the switch is not over: the progress row; only the way back works.
  calls.clear();
  // Only readiness changes; the tracks and the playing state stay, so the disabled controls follow
  // from this flag alone.
  offlineIn.ready = false;
  show();
  EXPECT_TRUE(shown(p.statusLabel));
  EXPECT_EQ(text(p.statusLabel), "Закрываем комнату…");
  // `rows` refers to the view's own vector, so it reads the current rows even if the refresh
  // replaced them.
  EXPECT_FALSE(gtk_widget_is_sensitive(rows[0].row));
  EXPECT_FALSE(gtk_widget_is_sensitive(p.importButton));
  EXPECT_FALSE(gtk_widget_is_sensitive(p.playPause));
  screenshot(window, "offline-switching.png");
  // Insensitive widgets must swallow both actions, leaving "back" as the only entry.
  gtk_widget_activate(rows[0].row);
  click(p.playPause);
  click(p.back);
  EXPECT_EQ(calls, (std::vector<std::string>{"back"}));
}

TEST_F(WindowTest, LoginSheetWithACode) {
  loginPresented = true;
  loginIn.status = "Создаём код подключения…";
  show();
  const auto& p = sheet->parts();
  EXPECT_TRUE(shown(GTK_WIDGET(sheet->window())));
  EXPECT_EQ(gtk_window_get_transient_for(sheet->window()), window);
  EXPECT_TRUE(gtk_window_get_modal(sheet->window()));
  EXPECT_EQ(text(p.title), "Вход через Quorvant");
  EXPECT_EQ(text(p.status), "Создаём код подключения…");
  // With no code and no verification URL in the input yet, neither the code nor the browser button
  // may appear.
  EXPECT_FALSE(shown(p.code));
  EXPECT_FALSE(shown(p.openBrowser));
  EXPECT_EQ(text(p.footnote), "Проверь код на странице подключения. Пароль Quorvant остаётся в браузере.");

  loginIn.status = "Подтверди вход в браузере.";
  loginIn.code = "WDJB-MJHT";
  loginIn.hasVerificationURL = true;
  show();
  EXPECT_TRUE(shown(p.code));
  EXPECT_EQ(text(p.code), "WDJB-MJHT");
  // Selectable text lets the user copy the code into the browser.
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(p.code)));
  EXPECT_TRUE(shown(p.openBrowser));
  EXPECT_EQ(buttonText(p.openBrowser), "Подтвердить в браузере");
  EXPECT_EQ(buttonText(p.cancel), "Отмена");
  screenshot(sheet->window(), "login.png");

  click(p.openBrowser);
  click(p.cancel);
  // Takes the same path as the user closing the window. The sheet reports "dismissed" but stays
  // open, because its visibility follows loginPresented, which is still true.
  gtk_window_close(sheet->window());
  EXPECT_EQ(calls, (std::vector<std::string>{"openBrowser", "cancel", "dismissed"}));
  EXPECT_TRUE(shown(GTK_WIDGET(sheet->window())));  // until the login says so

  loginPresented = false;
  show();
  EXPECT_FALSE(shown(GTK_WIDGET(sheet->window())));
  // Hiding through show() must not be reported as a dismissal by the user, so the count stays at
  // the three calls above.
  EXPECT_EQ(calls.size(), 3u);  // hiding it calls nothing
}

}  // namespace
}  // namespace harmonova
