/*
 * Writes a checked profile document into a fresh directory, hands the file to the share sheet and
 * reports the result as "profileExport" events. Control runs in two halves: present() does the
 * checks, the write and the showing, and the callback it leaves with the sheet removes the
 * directory and calls finished(). The two are tied by a token that names the directory and is also
 * kept in active_, which blocks a second sheet until finished() clears it.
 */
#include "shell/native_profile_share.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "base/ascii.h"
#include "base/user_error.h"
#include "policy/portable_profile_file.h"

namespace harmonova {

namespace {

constexpr const char* kSheetOpen = "Сначала закрой предыдущее окно сохранения.";
constexpr const char* kNotActive = "Открой приложение и повтори сохранение профиля.";
constexpr const char* kTransition = "Дождись закрытия текущего окна и повтори.";
constexpr const char* kSaveFailed = "Не удалось сохранить файл. Повтори попытку.";

}  // namespace

NativeProfileShare::NativeProfileShare(UuidSource& uuids, const ApplicationState& application,
                                       const SheetPresenter& sheets, FileShare& fileShare, ShareFiles& files)
    : uuids_(uuids), application_(application), sheets_(sheets), fileShare_(fileShare), files_(files) {}

void NativeProfileShare::present(std::string_view json, std::string_view filename, std::string_view operationId) {
  if (active_) throw UserError(kSheetOpen);
  // Runs before the window checks, so a bad document reports its own error even while the
  // application is inactive.
  const std::string bytes = PortableProfileFile::data(json, filename, operationId);
  if (application_.phase() != ApplicationPhase::active) throw UserError(kNotActive);
  const SheetPresenter::State window = sheets_.state(SheetPresenter::Window::ofWebView);
  if (window == SheetPresenter::State::noWindow) throw UserError(kNotActive);
  if (window == SheetPresenter::State::transitioning) throw UserError(kTransition);

  // The system's own text form of a UUID is upper-case.
  const std::string token = asciiUppercased(uuids_.newUuid());
  const std::filesystem::path directory = files_.temporaryDirectory() / ("Harmonova-profile-" + token);
  files_.createPrivateDirectory(directory);
  const std::filesystem::path file = directory / std::string(filename);
  try {
    files_.writeFile(file, bytes);
  } catch (...) {
    files_.removeAll(directory);
    throw;
  }

  // Set only after the write succeeded: a throw above leaves it empty, and the next call is not
  // refused.
  active_ = token;
  // files_ is captured on its own because `this` may be gone when the sheet closes; operationId is
  // only a view, so it is copied.
  fileShare_.present(file, [this, alive = alive_.handle(), &files = files_, directory, token,
                            operation = std::string(operationId)](ShareOutcome outcome) {
    // Every close removes its own directory, whatever else is stale.
    files.removeAll(directory);
    if (!alive) return;
    finished(token, operation, outcome);
  });
  if (emit) emit("profileExport", Json{{"state", "sharing"}, {"operationId", std::string(operationId)}});
}

void NativeProfileShare::finished(const std::string& token, const std::string& operationId, ShareOutcome outcome) {
  if (active_ != token) return;
  // Cleared before the event goes out, so a sink that calls present() again is not refused.
  active_.reset();
  // Failure wins: failed and completed both true give "error".
  const char* state = outcome.failed ? "error" : outcome.completed ? "shared" : "cancelled";
  Json detail{{"state", state}, {"operationId", operationId}};
  if (outcome.failed) detail["error"] = kSaveFailed;
  if (emit) emit("profileExport", detail);
}

}  // namespace harmonova
