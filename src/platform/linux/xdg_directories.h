// The XDG base directories of the user, read from the environment at each
// call (GLib caches its own copies at first use, which tests and a changed
// environment would not see). A relative value is ignored, as the XDG spec
// asks. Any thread.
#pragma once

#include <filesystem>

namespace harmonova::xdg {

// $XDG_CONFIG_HOME, or ~/.config.
[[nodiscard]] std::filesystem::path configHome();
// $XDG_DATA_HOME, or ~/.local/share.
[[nodiscard]] std::filesystem::path dataHome();

// $XDG_CACHE_HOME, or ~/.cache.
[[nodiscard]] std::filesystem::path cacheHome();

}  // namespace harmonova::xdg
