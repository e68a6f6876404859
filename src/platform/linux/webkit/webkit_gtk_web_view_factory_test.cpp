// The factory's refusal when the web view's directories cannot be made: the
// program ends with that one line, so it says where and why.
#include "platform/linux/webkit/webkit_gtk_web_view_factory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/linux/glib_main_loop.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

TEST(WebKitGtkWebViewFactory, ADirectoryThatCannotBeMadeIsNamedWithTheSystemsReason) {
  const testing::TemporaryDirectory dir;
  GLibMainLoop loop;
  // A file where the data folder should be: nothing can be made below it.
  const std::filesystem::path data = dir.write("harmonova", "not a folder") / "WebKit";
  try {
    const WebKitGtkWebViewFactory factory(loop, {.dataDirectory = data,
                                                 .cacheDirectory = dir.path() / "cache",
                                                 .extensionDirectory = HARMONOVA_WEB_PROCESS_EXTENSION_DIR,
                                                 .proxyUrl = {},
                                                 .trustedCertificates = {}});
    FAIL() << "made a factory";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot make the web view's directory " + data.string() + ": " + std::strerror(ENOTDIR));
  }
}

}  // namespace
}  // namespace harmonova
