// The desktop's default handler, as a test registers one: a desktop entry
// under a private XDG data directory that records each URL it is given, named
// the default for https and mailto in a private XDG config directory.
#include "platform/linux/gio_url_opener.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

class GioUrlOpenerTest : public ::testing::Test {
 protected:
  GioUrlOpenerTest() {
    // GLib reads these once, at its first use of them: before anything else.
    setenv("XDG_DATA_HOME", (directory_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (directory_.path() / "config").c_str(), 1);
    std::filesystem::create_directories(directory_.path() / "data" / "applications");
    std::filesystem::create_directories(directory_.path() / "config");
    // The handler appends its one argument to opened.txt ("%%" is a desktop
    // entry's "%").
    directory_.write("data/applications/harmonova-test-browser.desktop",
                     "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                     "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n"
                     "Exec=/bin/sh -c 'printf \"%%s\\\\n\" \"$1\" >> \"$0\"' " +
                         opened_.string() + " %u\n");
    directory_.write("config/mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/https=harmonova-test-browser.desktop\n"
                     "x-scheme-handler/mailto=harmonova-test-browser.desktop\n");
  }

  std::string opened() const {
    std::ifstream in(opened_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs the default main context until `lines` URLs were recorded.
  bool waitForLines(std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = opened();
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return true;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(5000);
    }
    return false;
  }

  testing::TemporaryDirectory directory_;
  std::filesystem::path opened_ = directory_.path() / "opened.txt";
};

TEST_F(GioUrlOpenerTest, HandsTheUrlUnchangedToTheDefaultHandlerOfItsScheme) {
  GioUrlOpener opener;
  // Percent escapes, a query with "&" and a fragment stay as written.
  const std::string page = "https://outside.example/a%20b?code=ABCD-EFGH&x=1#top";
  opener.openURL(page);
  ASSERT_TRUE(waitForLines(1));
  opener.openURL("mailto:someone@example.org?subject=Hi");
  ASSERT_TRUE(waitForLines(2));
  EXPECT_EQ(opened(), page + "\nmailto:someone@example.org?subject=Hi\n");
}

TEST_F(GioUrlOpenerTest, ASchemeWithoutAHandlerOpensNothingAndReturns) {
  GioUrlOpener opener;
  opener.openURL("tel:+10000000000");
  opener.openURL("https://outside.example/after");
  ASSERT_TRUE(waitForLines(1));
  EXPECT_EQ(opened(), "https://outside.example/after\n");
}

}  // namespace
}  // namespace harmonova
