/*
 * Works out the user's base directories from the environment anew on each call.
 */
#include "platform/linux/xdg_directories.h"

#include <glib.h>

#include <cstdlib>

namespace harmonova::xdg {
namespace {

// Only a value starting with a slash counts; an unset, empty or relative one is passed over. With
// XDG_DATA_HOME=data and HOME=/home/u, dataHome() gives /home/u/.local/share.
std::filesystem::path fromEnvironment(const char* variable, const char* fallbackUnderHome) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = home != nullptr && home[0] == '/' ? home : g_get_home_dir();
  return base / fallbackUnderHome;
}

}  // namespace

std::filesystem::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path cacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }

}  // namespace harmonova::xdg
