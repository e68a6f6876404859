// NativeProfileShare: saves the user's profile file where the user chooses.
//
// The page hands over its profile document; the share checks it
// (PortableProfileFile), writes it into a fresh private temporary directory,
// offers that file through the system's share sheet (a save dialog on the
// desktop) and tells the page how it went with "profileExport" events. The
// directory is removed again on every way the sheet closes. One sheet at a
// time.
//
//   share.emit = sink;
//   share.present(json, "Harmonova-profile-2026-01-31.json", operationId);
//   // "sharing" now; "shared", "cancelled" or "error" once the sheet closes
//
// Main loop only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.h"
#include "platform/application_state.h"
#include "platform/file_share.h"
#include "platform/share_files.h"
#include "platform/sheet_presenter.h"
#include "runtime/uuid_source.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class NativeProfileShare {
 public:
  // Everything passed must outlive the share and every sheet it shows.
  NativeProfileShare(UuidSource& uuids, const ApplicationState& application, const SheetPresenter& sheets,
                     FileShare& fileShare, ShareFiles& files);
  NativeProfileShare(const NativeProfileShare&) = delete;
  NativeProfileShare& operator=(const NativeProfileShare&) = delete;

  // present()
  //
  // Checks the file, writes it and shows the sheet, then sends
  // {"state": "sharing", "operationId": operationId}. Throws, leaving nothing
  // on disk and nothing changed: UserError "Сначала закрой предыдущее окно
  // сохранения." while a sheet is shown (before any other check); the
  // profile check's UserError; UserError "Открой приложение и повтори
  // сохранение профиля." while the application is not active or the web view
  // is in no window; UserError "Дождись закрытия текущего окна и повтори."
  // while the window's front sheet is coming or going; the file system's
  // std::system_error when the directory or the file cannot be made.
  //
  // When the sheet closes, the directory goes first, then the final event:
  // "shared" (the file was saved), "error" with "error" "Не удалось сохранить
  // файл. Повтори попытку." (it could not be), or "cancelled".
  void present(std::string_view json, std::string_view filename, std::string_view operationId);

  // Receives the "profileExport" events; set by the shell. Nothing is sent
  // while it is empty; the share works the same.
  EventSink emit;

 private:
  // Called once per sheet, on the main loop, when it closes.
  void finished(const std::string& token, const std::string& operationId, ShareOutcome outcome);

  UuidSource& uuids_;
  const ApplicationState& application_;
  const SheetPresenter& sheets_;
  FileShare& fileShare_;
  ShareFiles& files_;

  // Ticket of the sheet shown now; absent while none is.
  std::optional<std::string> active_;
  // Gone with the share: a sheet closing after that only removes its directory.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
