// ShellPlatform: the platform services the shell and its controllers run on,
// handed to the shell once at construction. The program entry fills it with
// the Linux implementations, tests with the fakes of testing/. Every object
// must outlive the shell.
#pragma once

#include "platform/application_state.h"
#include "platform/document_picker.h"
#include "platform/file_share.h"
#include "platform/share_files.h"
#include "platform/sheet_presenter.h"
#include "platform/url_opener.h"
#include "platform/web_view.h"
#include "player/player_platform.h"

namespace harmonova {

struct ShellPlatform {
  // The player's services; their loop, wall clock, UUIDs and HTTP sessions
  // serve the shell and the login too, and `player.standardDefaults` is the
  // standard user-defaults store.
  PlayerPlatform player;
  // The system browser and mail client.
  UrlOpener& urlOpener;
  WebViewFactory& webViews;
  ApplicationState& application;
  SheetPresenter& sheets;
  DocumentPicker& documentPicker;
  FileShare& fileShare;
  ShareFiles& shareFiles;
};

}  // namespace harmonova
