// The desktop's default handler, as a test registers one (a recording handler
// under private XDG directories).
#include "platform/linux/gio_url_opener.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/recording_url_handler.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

class GioUrlOpenerTest : public ::testing::Test {
 protected:
  GioUrlOpenerTest() {
    // GLib reads these once, at its first use of them: before anything else.
    setenv("XDG_DATA_HOME", (directory_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (directory_.path() / "config").c_str(), 1);
    browser_.emplace(directory_.path() / "data", directory_.path() / "config");
  }

  // Runs the default main context until `count` URLs were opened.
  std::vector<std::string> waitForOpened(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (browser_->opened().size() < count && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(5000);
    }
    return browser_->opened();
  }

  testing::TemporaryDirectory directory_;
  std::optional<testing::RecordingUrlHandler> browser_;
};

TEST_F(GioUrlOpenerTest, HandsTheUrlUnchangedToTheDefaultHandlerOfItsScheme) {
  GioUrlOpener opener;
  // Percent escapes, a query with "&" and a fragment stay as written.
  const std::string page = "https://outside.example/a%20b?code=ABCD-EFGH&x=1#top";
  opener.openURL(page);
  ASSERT_EQ(waitForOpened(1).size(), 1u);
  opener.openURL("mailto:someone@example.org?subject=Hi");
  EXPECT_EQ(waitForOpened(2), (std::vector<std::string>{page, "mailto:someone@example.org?subject=Hi"}));
}

TEST_F(GioUrlOpenerTest, ASchemeWithoutAHandlerOpensNothingAndReturns) {
  GioUrlOpener opener;
  opener.openURL("tel:+10000000000");
  opener.openURL("https://outside.example/after");
  EXPECT_EQ(waitForOpened(1), std::vector<std::string>{"https://outside.example/after"});
  // Nothing more comes later either.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(browser_->opened().size(), 1u);
}

}  // namespace
}  // namespace harmonova
