/*
 * Reads the data home once, in the constructor, without creating the directory.
 */
#include "platform/linux/xdg_application_support_directory.h"

#include "platform/linux/xdg_directories.h"

namespace harmonova {

XdgApplicationSupportDirectory::XdgApplicationSupportDirectory() : path_(xdg::dataHome() / "harmonova") {}

}  // namespace harmonova
