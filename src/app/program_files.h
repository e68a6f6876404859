// The program's own files, found from where its binary is (/proc/self/exe),
// not from where it was built: an installed binary finds the installation's,
// the build tree's binary the build tree's, which is laid out the same way.
#pragma once

#include <filesystem>

namespace harmonova {

// webProcessExtensionDirectory()
//
// The web process extension's folder for the running binary:
// "<prefix>/lib/harmonova/web-process-extensions" (or the libdir configured)
// for "<prefix>/bin/harmonova". Whether the extension is there is the web
// view factory's to check.
[[nodiscard]] std::filesystem::path webProcessExtensionDirectory();

}  // namespace harmonova
