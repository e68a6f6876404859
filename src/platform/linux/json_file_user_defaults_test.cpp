// The user defaults file: what it keeps across runs, and that no file it
// cannot use is ever overwritten unseen.
#include "platform/linux/json_file_user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "testing/failing_open.h"
#include "testing/linux/glib_log_capture.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

namespace fs = std::filesystem;

constexpr char kRateKey[] = "native_rate_settings_v1";
// A file with two stored settings.
constexpr char kStored[] = R"({"native_rate_settings_v1":"{\"value\":1.5}","native_audio_effects_v1":"{}"})";

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The one name beside "defaults.json" in `dir`; "" when there is not exactly one.
std::string asideName(const testing::TemporaryDirectory& dir) {
  std::set<std::string> names = dir.names();
  names.erase("defaults.json");
  return names.size() == 1 ? *names.begin() : "";
}

TEST(JsonFileUserDefaults, KeepsEachKeysBytesAcrossRunsInAPrivateFile) {
  testing::TemporaryDirectory dir;
  const auto file = dir.path() / "harmonova" / "defaults.json";
  const std::string binary("\xff\x00\x01", 3);
  {
    JsonFileUserDefaults defaults(file);
    EXPECT_EQ(defaults.data(kRateKey), std::nullopt);
    defaults.setData(kRateKey, R"({"value":1.5,"preservesPitch":false})");
    defaults.setData("binary", binary);
    EXPECT_EQ(defaults.data("binary"), binary);  // at once, before any reload
  }
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  JsonFileUserDefaults reloaded(file);
  EXPECT_EQ(reloaded.data(kRateKey), R"({"value":1.5,"preservesPitch":false})");
  EXPECT_EQ(reloaded.data("binary"), binary);
  EXPECT_EQ(dir.names("harmonova"), std::set<std::string>{"defaults.json"});  // no side files left
}

TEST(JsonFileUserDefaults, AFileThatDoesNotParseIsMovedAsideNotOverwritten) {
  const char* bad[] = {"{not json", "[1,2]", R"({"key": 5})", R"({"key": {"base64": 1}})"};
  for (const char* text : bad) {
    testing::TemporaryDirectory dir;
    const auto file = dir.write("defaults.json", text);
    const testing::GLibLogCapture log;
    JsonFileUserDefaults defaults(file);
    EXPECT_EQ(defaults.data("key"), std::nullopt) << text;
    defaults.setData("key", "new");
    const std::string aside = asideName(dir);
    EXPECT_TRUE(aside.starts_with("defaults.json.unreadable-")) << text << ": " << aside;
    EXPECT_EQ(dir.read(aside), text);
    EXPECT_TRUE(log.contains(file.string() + " is unusable: kept as " + aside)) << log.text();
    EXPECT_FALSE(log.contains(text)) << log.text();  // what the file held is not logged
    EXPECT_EQ(JsonFileUserDefaults(file).data("key"), "new") << text;
  }
}

// GLib's decoder skips what it cannot read: "!!!" would be no bytes at all,
// and the next write would store "" in its place.
TEST(JsonFileUserDefaults, Base64IsReadOnlyInItsCanonicalPaddedForm) {
  struct Case {
    const char* base64;
    std::optional<std::string> bytes;  // nothing: the file is refused
  };
  const Case cases[] = {
      {"AP8=", std::string("\x00\xff", 2)},
      {"AAEC", std::string("\x00\x01\x02", 3)},
      {"", ""},
      {"!!!", std::nullopt},       // outside the alphabet
      {"AP8", std::nullopt},       // unpadded
      {"AP9=", std::nullopt},      // unused bits set (also reads as 00 ff)
      {"AP8=AP8=", std::nullopt},  // padding inside
      {"AP 8=", std::nullopt},     // white space
  };
  for (const Case& c : cases) {
    testing::TemporaryDirectory dir;
    const std::string text = std::string(R"({"native_rate_settings_v1":"{}","key":{"base64":")") + c.base64 + "\"}}";
    const auto file = dir.write("defaults.json", text);
    const JsonFileUserDefaults defaults(file);
    EXPECT_EQ(defaults.data("key"), c.bytes) << c.base64;
    if (c.bytes) {
      EXPECT_EQ(defaults.data(kRateKey), "{}") << c.base64;
      EXPECT_EQ(dir.names(), std::set<std::string>{"defaults.json"}) << c.base64;
    } else {
      EXPECT_EQ(defaults.data(kRateKey), std::nullopt) << c.base64;  // like any other invalid value
      EXPECT_EQ(dir.read(asideName(dir)), text) << c.base64;
    }
  }
}

// Only a missing file is "nothing stored yet". Whatever kept it from being
// opened may be gone at the next start, which then finds every setting.
TEST(JsonFileUserDefaults, AFileThatCannotBeOpenedIsLeftAndNotWrittenInThatRun) {
  for (const int error : {EMFILE, EACCES}) {
    testing::TemporaryDirectory dir;
    const auto file = dir.write("defaults.json", kStored);
    std::optional<JsonFileUserDefaults> defaults;
    {
      const testing::FailingOpen failing(file, error);
      defaults.emplace(file);
    }
    EXPECT_EQ(defaults->data(kRateKey), std::nullopt) << error;  // the defaults for this run
    defaults->setData(kRateKey, "{\"value\":2}");
    EXPECT_EQ(defaults->data(kRateKey), "{\"value\":2}") << error;
    EXPECT_EQ(dir.read("defaults.json"), kStored) << error;
    EXPECT_EQ(dir.names(), std::set<std::string>{"defaults.json"}) << error;
    EXPECT_EQ(JsonFileUserDefaults(file).data(kRateKey), "{\"value\":1.5}") << error;
  }
}

TEST(JsonFileUserDefaults, SomethingOtherThanAFileIsMovedAsideWithoutAnError) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
    fs::file_type type;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& f) { fs::create_directory(f); }, fs::file_type::directory},
      // Opened without waiting for a writer that never comes.
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    testing::TemporaryDirectory dir;
    const fs::path file = dir.path() / "defaults.json";
    c.make(file);
    std::optional<JsonFileUserDefaults> defaults;
    EXPECT_NO_THROW(defaults.emplace(file)) << c.what;
    ASSERT_TRUE(defaults) << c.what;
    EXPECT_EQ(defaults->data(kRateKey), std::nullopt) << c.what;
    const std::string aside = asideName(dir);
    EXPECT_TRUE(aside.starts_with("defaults.json.unreadable-")) << c.what << ": " << aside;
    EXPECT_EQ(fs::symlink_status(dir.path() / aside).type(), c.type) << c.what;
    defaults->setData(kRateKey, "{}");
    EXPECT_EQ(JsonFileUserDefaults(file).data(kRateKey), "{}") << c.what;
  }
}

TEST(JsonFileUserDefaults, WhatCannotBeMovedAsideIsLeftAndNotWrittenInThatRun) {
  testing::TemporaryDirectory dir;
  // The set-aside name would be longer than a file name may be.
  const fs::path file = dir.path() / std::string(230, 'd');
  fs::create_directory(file);
  const testing::GLibLogCapture log;
  JsonFileUserDefaults defaults(file);
  EXPECT_TRUE(log.contains("cannot be moved aside (File name too long): it stays")) << log.text();
  EXPECT_EQ(defaults.data(kRateKey), std::nullopt);
  defaults.setData(kRateKey, "{}");
  EXPECT_EQ(defaults.data(kRateKey), "{}");
  EXPECT_EQ(dir.names(), std::set<std::string>{file.filename()});
  EXPECT_TRUE(fs::is_directory(file));

  // The same for a file that does not parse.
  fs::remove(file);
  dir.write(file, "{not json");
  JsonFileUserDefaults unparsed(file);
  unparsed.setData(kRateKey, "{}");
  EXPECT_EQ(dir.read(file), "{not json");
}

// The largest stored value is a few KiB; a larger file is never read whole.
TEST(JsonFileUserDefaults, AFileLargerThanOneMebibyteIsMovedAsideUnread) {
  // Trailing white space keeps the JSON valid at any size.
  const auto sized = [](std::size_t size) {
    std::string text = kStored;
    text.resize(size, ' ');
    return text;
  };
  testing::TemporaryDirectory dir;
  const auto file = dir.write("defaults.json", sized(JsonFileUserDefaults::kMaximumFileBytes));
  EXPECT_EQ(JsonFileUserDefaults(file).data(kRateKey), "{\"value\":1.5}");

  const std::string larger = sized(JsonFileUserDefaults::kMaximumFileBytes + 1);
  dir.write(file, larger);
  EXPECT_EQ(JsonFileUserDefaults(file).data(kRateKey), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(dir.read(asideName(dir)), larger);
}

}  // namespace
}  // namespace harmonova
