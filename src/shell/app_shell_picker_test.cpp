// AppShell: the audio file picker and what it hands the player's import.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "shell/app_shell_test_fixture.h"

namespace harmonova::testing {
namespace {

using Paths = std::vector<std::filesystem::path>;

class AppShellPickerTest : public AppShellTest {
 protected:
  void SetUp() override {
    startLoaded();
    handshake();
    view().clearRecords();
  }
  // The import events the page received, in order.
  std::vector<Json> importEvents() {
    std::vector<Json> out;
    for (const Json& d : pageEvents("download")) {
      if (d.value("import", false)) out.push_back(d);
    }
    return out;
  }
  static Json cancelled() { return {{"state", "cancelled"}, {"import", true}, {"importing", false}}; }
};

TEST_F(AppShellPickerTest, OnePickerAtATimeAndItsFilesGoToTheImportInOrder) {
  post(message("importAudio", {}, kClient, 2));
  post(message("importAudio", {}, kClient, 3));  // already shown: nothing, not even an event
  EXPECT_EQ(picker.presentations(), 1);
  EXPECT_TRUE(importEvents().empty());

  const Paths files = {"/music/c.mp3", "/music/a.flac", "/music/b.m4a"};
  for (const auto& file : files) pickedFiles.script(file, {.skipRead = true});  // each fails, the job goes on
  picker.pick(files);
  ASSERT_TRUE(loop.runUntil([&] { return !shell->player().importing() && pickedFiles.coordinated().size() == 3; }));
  EXPECT_EQ(pickedFiles.coordinated(), files);
  ASSERT_FALSE(importEvents().empty());
  EXPECT_EQ(importEvents().front(), (Json{{"state", "loading"}, {"import", true}, {"importing", true}}));

  shell->openAudioImporter();  // the offline screen's button: a new picker
  EXPECT_EQ(picker.presentations(), 2);
  picker.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(importEvents().back(), cancelled());
}

TEST_F(AppShellPickerTest, NothingWhileTheLoginSheetIsShown) {
  post(message("login", {}, kClient, 2));
  ASSERT_TRUE(shell->login().presented());
  shell->openAudioImporter();
  EXPECT_EQ(picker.presentations(), 0);
  EXPECT_TRUE(importEvents().empty());
}

TEST_F(AppShellPickerTest, WhileAnImportRunsThePlayersBusyErrorComesInstead) {
  pickedFiles.script("/music/a.mp3", {.hold = true});
  shell->openAudioImporter();
  picker.pick({"/music/a.mp3"});
  loop.runUntilIdle();
  ASSERT_TRUE(shell->player().importing());  // its file's read is held
  shell->openAudioImporter();
  EXPECT_EQ(picker.presentations(), 1);
  EXPECT_EQ(importEvents().back(),
            (Json{{"state", "error"}, {"import", true}, {"importing", true}, {"error", "Дождись окончания текущего импорта."}}));
  pickedFiles.release();
  ASSERT_TRUE(loop.runUntil([&] { return !shell->player().importing(); }));
}

TEST_F(AppShellPickerTest, WithNoWindowToShowItFromTheImportIsCancelled) {
  sheets.setAll(SheetPresenter::State::noWindow);
  shell->openAudioImporter();
  EXPECT_EQ(picker.presentations(), 0);
  EXPECT_EQ(importEvents(), std::vector<Json>{cancelled()});

  // Offline the web view is in no window, but the focused window still shows the picker.
  sheets.set(SheetPresenter::Window::ofWebViewOrFocused, SheetPresenter::State::transitioning);
  shell->openAudioImporter();
  EXPECT_EQ(picker.presentations(), 1);
}

}  // namespace
}  // namespace harmonova::testing
