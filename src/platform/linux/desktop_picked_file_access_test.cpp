/*
 * Takes one real file through the whole sequence of start, coordinated read and stop. The callback
 * does its own reading, so the bytes compared at the end show that the path it was given can be
 * opened as it stands.
 */
#include "platform/linux/desktop_picked_file_access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

TEST(DesktopPickedFileAccess, AccessIsGrantedAndTheReadIsOfThePickedFileItself) {
  testing::TemporaryDirectory dir;
  const std::filesystem::path picked = dir.write("song.mp3", "picked bytes");
  DesktopPickedFileAccess access;

  ASSERT_TRUE(access.startAccessing(picked));
  int reads = 0;
  std::string content;
  // Kept to show that the callback runs on this thread, which lets it write to the locals without
  // a lock.
  const std::thread::id caller = std::this_thread::get_id();
  const std::exception_ptr error = access.coordinateReading(picked, [&](const std::filesystem::path& readable) {
    ++reads;
    EXPECT_EQ(readable, picked);
    EXPECT_EQ(std::this_thread::get_id(), caller);
    std::ifstream in(readable, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  access.stopAccessing(picked);

  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(content, "picked bytes");
}

}  // namespace
}  // namespace harmonova
