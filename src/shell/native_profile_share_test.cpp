/*
 * Drives the share through fakes and checks both what lands in the fake file system and which
 * events come out. A test calls present() on a ShareRig; to finish a sheet it sets an outcome with
 * close() and then runs the loop, since the close reaches the share only then. Directory and event
 * counts together show that cleanup precedes the final event and that a refusal has no effect.
 */
#include "shell/native_profile_share.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/user_error.h"
#include "runtime/manual_loop.h"
#include "testing/fake_application_state.h"
#include "testing/fake_file_share.h"
#include "testing/fake_share_files.h"
#include "testing/fake_sheet_presenter.h"
#include "testing/fake_uuid_source.h"

namespace harmonova {
namespace {

using testing::FakeUuidSource;

using testing::FakeApplicationState;
using testing::FakeFileShare;
using testing::FakeShareFiles;
using testing::FakeSheetPresenter;

constexpr const char* kProfile =
    R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{"a":[1]},"wave":{},"tools":{}})";
constexpr const char* kFilename = "Harmonova-profile-2026-01-31.json";
constexpr const char* kOperation = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The rig's queued UUID in upper case: its lower-case a and b must come out as A and B, or the
// path does not match.
constexpr const char* kDirectory = "/fake-tmp/Harmonova-profile-0000000A-0000-4000-8000-00000000000B";

// One call of the sink. The directory count is taken inside that call, because a look after the
// loop has run could not tell whether the removal came before or after the event.
struct Event {
  std::string name;
  Json detail;
  // The share's directories that still existed when the event was sent.
  std::size_t directories;
};

// The share over its fakes, with every event it sends recorded.
struct ShareRig {
  ShareRig() {
    uuids.queue("0000000a-0000-4000-8000-00000000000b");
    share->emit = [this](const std::string& name, const Json& detail) {
      events.push_back({name, detail, files.directories().size()});
    };
  }

  void present(const char* json = kProfile, const char* filename = kFilename, const char* operation = kOperation) {
    share->present(json, filename, operation);
  }

  ManualLoop loop;
  FakeUuidSource uuids;
  FakeApplicationState application{loop};
  FakeSheetPresenter sheets;
  FakeFileShare fileShare{loop, sheets};
  FakeShareFiles files;
  // Declared after the fakes it refers to, so it is destroyed before them.
  std::unique_ptr<NativeProfileShare> share =
      std::make_unique<NativeProfileShare>(uuids, application, sheets, fileShare, files);
  std::vector<Event> events;
};

class NativeProfileShareTest : public ::testing::Test, protected ShareRig {};

TEST_F(NativeProfileShareTest, WritesThePagesBytesIntoAPrivateDirectoryAndOffersThem) {
  present();
  EXPECT_EQ(files.directories(), (std::map<std::filesystem::path, unsigned>{{kDirectory, 0700u}}));
  const std::filesystem::path file = std::filesystem::path(kDirectory) / kFilename;
  EXPECT_EQ(files.files(), (std::map<std::filesystem::path, std::string>{{file, kProfile}}));
  EXPECT_EQ(fileShare.offered(), std::vector<std::filesystem::path>{file});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "profileExport");
  EXPECT_EQ(events[0].detail, (Json{{"state", "sharing"}, {"operationId", kOperation}}));
}

TEST_F(NativeProfileShareTest, EveryWayTheSheetClosesRemovesTheDirectoryBeforeTheFinalEvent) {
  struct Case {
    ShareOutcome outcome;
    Json want;
  };
  // The empty outcome is a cancelled sheet; the last row sets both flags to show that failed wins
  // over completed.
  const Case cases[] = {
      {{.completed = true}, {{"state", "shared"}, {"operationId", kOperation}}},
      {{}, {{"state", "cancelled"}, {"operationId", kOperation}}},
      {{.completed = true, .failed = true},
       {{"state", "error"}, {"operationId", kOperation}, {"error", "Не удалось сохранить файл. Повтори попытку."}}},
  };
  for (const Case& c : cases) {
    events.clear();
    // Succeeds in the second and third rounds only because the previous close cleared active_.
    present();
    fileShare.close(c.outcome);
    EXPECT_EQ(events.size(), 1u);  // nothing before the close arrives
    loop.runUntilIdle();
    ASSERT_EQ(events.size(), 2u) << c.want.dump();
    EXPECT_EQ(events[1].detail, c.want);
    EXPECT_EQ(events[1].directories, 0u) << c.want.dump();
    EXPECT_TRUE(files.files().empty());
  }
}

TEST_F(NativeProfileShareTest, RefusalsThrowTheirTextAndLeaveNothingBehind) {
  // arrange prepares a fresh rig before the call; want is the UserError text expected from
  // present().
  struct Case {
    const char* name;
    std::function<void(ShareRig&)> arrange;
    const char* json;
    const char* want;  // nullptr: not a UserError
  };
  // The second bad profile row is wrong in two ways, and its text shows which check answers. The
  // last two rows fail in the file system and so carry no text; the write row gets past the
  // directory's creation and thus needs the removal in present()'s catch block.
  const Case cases[] = {
      {"bad profile", [](auto&) {}, R"({"format":"other"})",
       "Не удалось подготовить файл профиля. Проверь формат и размер данных."},
      {"bad profile in the background",  // the file is checked before the application
       [](auto& t) { t.application.setPhase(ApplicationPhase::background); }, "[]",
       "Не удалось подготовить файл профиля. Проверь формат и размер данных."},
      {"inactive", [](auto& t) { t.application.setPhase(ApplicationPhase::inactive); }, kProfile,
       "Открой приложение и повтори сохранение профиля."},
      {"background", [](auto& t) { t.application.setPhase(ApplicationPhase::background); }, kProfile,
       "Открой приложение и повтори сохранение профиля."},
      {"no window", [](auto& t) { t.sheets.set(SheetPresenter::Window::ofWebView, SheetPresenter::State::noWindow); },
       kProfile, "Открой приложение и повтори сохранение профиля."},
      {"transition",
       [](auto& t) { t.sheets.set(SheetPresenter::Window::ofWebView, SheetPresenter::State::transitioning); },
       kProfile, "Дождись закрытия текущего окна и повтори."},
      {"directory", [](auto& t) { t.files.failNextCreate(std::errc::no_space_on_device); }, kProfile, nullptr},
      {"write", [](auto& t) { t.files.failNextWrite(std::errc::no_space_on_device); }, kProfile, nullptr},
  };
  for (const Case& c : cases) {
    ShareRig t;
    c.arrange(t);
    try {
      t.present(c.json);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const UserError& error) {
      EXPECT_EQ(c.want, std::string(error.message())) << c.name;
    } catch (const std::system_error&) {
      // Only rows without a text may end here; a row expecting a UserError fails on this line.
      EXPECT_EQ(c.want, nullptr) << c.name;
    }
    EXPECT_TRUE(t.events.empty()) << c.name;
    EXPECT_TRUE(t.files.directories().empty()) << c.name;
    EXPECT_TRUE(t.fileShare.offered().empty()) << c.name;

    // The refusal changed nothing: once the cause is gone the same request goes through.
    t.application.setPhase(ApplicationPhase::active);
    // Phase and windows are reset for every row, also for those that left them alone.
    t.sheets.setAll(SheetPresenter::State::ready);
    t.present();
    EXPECT_EQ(t.fileShare.offered().size(), 1u) << c.name;
  }
}

TEST_F(NativeProfileShareTest, WhileASheetIsShownEveryRequestIsRefusedFirst) {
  present();
  try {
    // The first argument is not JSON, so receiving the open-sheet text proves that active_ is
    // tested before the profile.
    present("not even json", "bad name");
    ADD_FAILURE() << "accepted";
  } catch (const UserError& error) {
    EXPECT_EQ(error.message(), "Сначала закрой предыдущее окно сохранения.");
  }
  EXPECT_EQ(files.directories().size(), 1u);
  // One UUID for the first sheet; the refused call stopped before asking for another.
  EXPECT_EQ(uuids.issuedCount(), 1u);
  fileShare.close({.completed = true});
  loop.runUntilIdle();
  present();  // closed: a new one may start
  EXPECT_EQ(fileShare.offered().size(), 2u);
}

TEST_F(NativeProfileShareTest, WorksTheSameWithoutASinkAndRemovesTheDirectoryAfterTheShareIsGone) {
  // With no sink neither "sharing" nor the final event is recorded, yet the directory still goes.
  share->emit = nullptr;
  present();
  fileShare.close({});
  loop.runUntilIdle();
  EXPECT_TRUE(files.directories().empty());
  EXPECT_TRUE(events.empty());

  share->emit = [this](const std::string& name, const Json& detail) { events.push_back({name, detail, 0}); };
  present();
  // Destroys the share with its sheet still open. alive_ expires, so the pending callback removes
  // the directory through its own reference and returns before it reaches finished(), which would
  // use a dead object.
  share.reset();
  fileShare.close({.completed = true});
  loop.runUntilIdle();
  EXPECT_TRUE(files.directories().empty());
  EXPECT_EQ(events.size(), 1u);  // "sharing" only
}

}  // namespace
}  // namespace harmonova
