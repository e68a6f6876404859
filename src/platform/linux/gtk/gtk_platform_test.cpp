// The window's platform layer against real GTK windows under the test's own X
// server: the phase of the window, the sheet presenter's search, and the file
// picker and save dialog answered through GTK's own dialog the way a user's
// click would (the dialog's response).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gtk/gtk_application_state.h"
#include "platform/linux/gtk/gtk_document_picker.h"
#include "platform/linux/gtk/gtk_file_share.h"
#include "platform/linux/gtk/gtk_sheet_presenter.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

class GtkPlatformTest : public ::testing::Test {
 protected:
  // One registered application for the process: a second one would find its
  // D-Bus objects taken.
  static void SetUpTestSuite() {
    gtk_init();
    app = gtk_application_new("org.harmonova.PlatformTest", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
  }
  static void TearDownTestSuite() { g_clear_object(&app); }
  ~GtkPlatformTest() override {
    for (GtkWindow* w : windows) gtk_window_destroy(w);
    spin();
  }

  GtkWindow* window(GtkWindow* parent = nullptr) {
    GtkWindow* w = parent ? GTK_WINDOW(gtk_window_new()) : GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_default_size(w, 400, 300);
    if (parent) {
      gtk_window_set_transient_for(w, parent);
      gtk_window_set_modal(w, TRUE);
    }
    windows.insert(windows.begin(), w);
    return w;
  }

  // Runs the loop until `done`, at most 30 s (a loaded machine is slow to load a folder).
  bool until(const std::function<bool()>& done) { return loop.runUntil(done, 30s); }
  // Lets whatever is pending run.
  void spin() {
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    bool later = false;
    loop.post([&] { later = true; });
    loop.runUntil([&] { return later; }, 1s);
  }

  static GtkApplication* app;
  GLibMainLoop loop;
  std::vector<GtkWindow*> windows;
};

GtkApplication* GtkPlatformTest::app = nullptr;

// The phases heard, without the passing "inactive" of a window being shown
// (whether GTK shows it depends on when the window maps).
std::vector<ApplicationPhase> settled(const std::vector<ApplicationPhase>& heard) {
  std::vector<ApplicationPhase> out;
  for (ApplicationPhase p : heard) {
    if (p != ApplicationPhase::inactive) out.push_back(p);
  }
  return out;
}

TEST_F(GtkPlatformTest, PhaseFollowsTheWindow) {
  GtkWindow* w = window();
  GtkApplicationState state(loop, w);
  std::vector<ApplicationPhase> heard;
  Subscription s = state.observePhase([&](ApplicationPhase p) { heard.push_back(p); });
  EXPECT_EQ(state.phase(), ApplicationPhase::background);  // not shown yet

  gtk_window_present(w);
  EXPECT_TRUE(heard.empty());  // posted, never inside the call
  ASSERT_TRUE(until([&] { return !settled(heard).empty(); }));
  EXPECT_EQ(state.phase(), ApplicationPhase::active);
  gtk_widget_set_visible(GTK_WIDGET(w), FALSE);
  gtk_window_present(w);
  gtk_widget_set_visible(GTK_WIDGET(w), FALSE);
  spin();
  // Each change is heard, in order, also when several happen in one turn.
  EXPECT_EQ(settled(heard), (std::vector<ApplicationPhase>{ApplicationPhase::active, ApplicationPhase::background,
                                                  ApplicationPhase::active, ApplicationPhase::background}));

  gtk_window_present(w);
  spin();
  windows.clear();
  gtk_window_destroy(w);
  spin();
  EXPECT_EQ(state.phase(), ApplicationPhase::background);
  EXPECT_EQ(heard.back(), ApplicationPhase::background);

  GtkApplicationState none(loop, nullptr);
  EXPECT_EQ(none.phase(), ApplicationPhase::background);
}

TEST_F(GtkPlatformTest, SheetsGoOverTheFrontmostSheetOfTheWebViewsWindow) {
  GtkSheetPresenter sheets(app);
  using W = SheetPresenter::Window;
  using S = SheetPresenter::State;
  EXPECT_EQ(sheets.state(W::ofWebView), S::noWindow);

  GtkWindow* main = window();
  GtkWidget* webView = gtk_label_new("page");
  gtk_window_set_child(main, webView);
  sheets.setWebView(webView);
  EXPECT_EQ(sheets.state(W::ofWebView), S::noWindow);  // not shown yet
  gtk_window_present(main);
  spin();
  EXPECT_EQ(sheets.state(W::ofWebView), S::ready);
  EXPECT_EQ(sheets.frontmost(W::ofWebView), main);

  GtkWindow* login = window(main);
  gtk_window_present(login);
  spin();
  EXPECT_EQ(sheets.frontmost(W::ofWebView), login);
  EXPECT_EQ(sheets.frontmost(W::ofWebViewOrFocused), login);
  EXPECT_EQ(sheets.state(W::ofWebView), S::ready);
  gtk_widget_set_visible(GTK_WIDGET(login), FALSE);
  EXPECT_EQ(sheets.frontmost(W::ofWebView), main);

  // The web view hidden (the offline screen in its place): only the focused
  // window is left.
  gtk_widget_set_visible(webView, FALSE);
  EXPECT_EQ(sheets.state(W::ofWebView), S::noWindow);
  EXPECT_EQ(sheets.frontmost(W::ofWebViewOrFocused), gtk_window_is_active(main) ? main : nullptr);
  gtk_widget_set_visible(webView, TRUE);
  EXPECT_EQ(sheets.state(W::ofWebView), S::ready);

  // The web view out of its window.
  g_object_ref(webView);
  gtk_window_set_child(main, nullptr);
  EXPECT_EQ(sheets.state(W::ofWebView), S::noWindow);
  EXPECT_EQ(sheets.frontmost(W::ofWebView), nullptr);
  g_object_unref(webView);
  spin();
  EXPECT_EQ(sheets.state(W::ofWebView), S::noWindow);  // and gone
}

TEST_F(GtkPlatformTest, PickerAnswersOnceOnEveryWayItCloses) {
  GtkWindow* main = window();
  GtkWidget* webView = gtk_label_new("page");
  gtk_window_set_child(main, webView);
  gtk_window_present(main);
  GtkSheetPresenter sheets(app);
  sheets.setWebView(webView);
  std::vector<DocumentPicker::Picked> answers;
  auto record = [&](DocumentPicker::Picked p) { answers.push_back(std::move(p)); };
  GtkDocumentPicker picker(loop, sheets);

  // Cancel, then the dialog's window closed.
  for (int way = 0; way < 2; ++way) {
    picker.presentAudioPicker(record);
    EXPECT_TRUE(picker.shown());
    gpointer native = picker.dialog();
    g_object_add_weak_pointer(G_OBJECT(native), &native);
    // The dialog GTK shows for a GtkFileChooserNative (no portal here).
    GtkWindow* dialog = sheetOver(main);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(picker.dialog())));
    if (way == 0) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    } else {
      gtk_window_close(dialog);
    }
    EXPECT_TRUE(answers.size() == static_cast<std::size_t>(way));  // posted
    EXPECT_FALSE(picker.shown());
    spin();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(way + 1));
    EXPECT_EQ(answers.back(), std::nullopt);
    EXPECT_EQ(sheetOver(main), nullptr);
    EXPECT_EQ(native, nullptr);  // released
  }

  // A pick: the file selected in the dialog (once its folder has loaded,
  // which is when GTK's dialog takes a selection).
  testing::TemporaryDirectory dir;
  std::ofstream(dir.path() / "a.mp3") << "ID3";
  picker.presentAudioPicker(record);
  GFile* file = g_file_new_for_path((dir.path() / "a.mp3").c_str());
  bool selected = false;
  for (int attempt = 0; attempt < 120 && !selected; ++attempt) {
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(picker.dialog()), file, nullptr);
    loop.runUntil([] { return false; }, 250ms);
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(picker.dialog()));
    selected = g_list_model_get_n_items(files) > 0;
    g_object_unref(files);
  }
  ASSERT_TRUE(selected);
  g_object_unref(file);
  gtk_dialog_response(GTK_DIALOG(sheetOver(main)), GTK_RESPONSE_ACCEPT);
  spin();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers.back(), (DocumentPicker::Picked{{dir.path() / "a.mp3"}}));

  // Destroyed while shown: a closing without a choice.
  {
    GtkDocumentPicker gone(loop, sheets);
    gone.presentAudioPicker(record);
  }
  spin();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers.back(), std::nullopt);
  EXPECT_EQ(sheetOver(main), nullptr);
}

TEST_F(GtkPlatformTest, SaveDialogCopiesTheFileAndAnswersOnce) {
  GtkWindow* main = window();
  GtkWidget* webView = gtk_label_new("page");
  gtk_window_set_child(main, webView);
  gtk_window_present(main);
  GtkSheetPresenter sheets(app);
  sheets.setWebView(webView);
  std::vector<ShareOutcome> outcomes;
  auto record = [&](ShareOutcome o) { outcomes.push_back(o); };
  GtkFileShare share(loop, sheets);
  testing::TemporaryDirectory dir;
  const auto file = dir.path() / "Harmonova-profile-2024-05-01.json";
  std::ofstream(file) << R"({"profile":1})";
  std::filesystem::create_directory(dir.path() / "out");

  // The user chooses `destination` and accepts (the dialog's own answer: GTK's
  // dialog would first have confirmed replacing an existing file).
  auto saveAs = [&](const std::filesystem::path& destination) {
    share.present(file, record);
    ASSERT_NE(share.dialog(), nullptr);
    char* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(share.dialog()));
    EXPECT_STREQ(proposed, "Harmonova-profile-2024-05-01.json");
    g_free(proposed);
    // The chooser's own first folder load can end after our choice, late on a
    // loaded machine, and put its folder and name back: choose again, as a
    // user would, until the dialog's choice is the destination.
    const GRef<GFile> folder = GRef<GFile>::adopt(g_file_new_for_path(destination.parent_path().c_str()));
    std::string last;
    ASSERT_TRUE(until([&] {
      const GRef<GFile> chosen = GRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(share.dialog())));
      const GCharPtr path(chosen ? g_file_get_path(chosen.get()) : nullptr);
      last = path ? path.get() : "(none)";
      const bool there = path != nullptr && destination == path.get();
      if (!there) {
        const GRef<GFile> current =
            GRef<GFile>::adopt(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(share.dialog())));
        if (!current || !g_file_equal(current.get(), folder.get())) {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(share.dialog()), folder.get(), nullptr);
        }
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(share.dialog()), destination.filename().c_str());
      }
      return there;
    })) << "the dialog's choice: " << last;
    g_signal_emit_by_name(share.dialog(), "response", GTK_RESPONSE_ACCEPT);
  };

  saveAs(dir.path() / "out" / "saved.json");
  ASSERT_TRUE(until([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes.back(), (ShareOutcome{true, false}));
  std::stringstream copied;
  copied << std::ifstream(dir.path() / "out" / "saved.json").rdbuf();
  EXPECT_EQ(copied.str(), R"({"profile":1})");

  // A folder where the file should go: the copy fails.
  saveAs(dir.path() / "out");
  ASSERT_TRUE(until([&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes.back(), (ShareOutcome{false, true}));

  share.present(file, record);
  gpointer native = share.dialog();
  g_object_add_weak_pointer(G_OBJECT(native), &native);
  gtk_window_close(sheetOver(main));
  ASSERT_TRUE(until([&] { return outcomes.size() == 3; }));
  EXPECT_EQ(outcomes.back(), ShareOutcome{});
  spin();
  EXPECT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(sheetOver(main), nullptr);
  EXPECT_EQ(native, nullptr);
}

}  // namespace
}  // namespace harmonova
