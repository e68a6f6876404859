/*
 * Registers a shell command as the URL handler by writing two files, then reads back what it
 * recorded. The record file is the only link between the handler's process and the test, so
 * opened() rereads it on each call.
 */
#include "testing/recording_url_handler.h"

#include <fstream>
#include <stdexcept>

namespace harmonova::testing {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
  // An ofstream does not create missing directories.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// In the Exec line, sh takes the first word after the script, the record's path, as $0 and the URL
// from %u as $1.
RecordingUrlHandler::RecordingUrlHandler(const std::filesystem::path& dataHome,
                                         const std::filesystem::path& configHome)
    : record_(dataHome / "harmonova-test-browser.opened") {
  // The handler appends its one argument to the record ("%%" is a desktop
  // entry's "%").
  writeFile(dataHome / "applications" / "harmonova-test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n"
            "Exec=/bin/sh -c 'printf \"%%s\\\\n\" \"$1\" >> \"$0\"' " +
                record_.string() + " %u\n");
  writeFile(configHome / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=harmonova-test-browser.desktop\n"
            "x-scheme-handler/https=harmonova-test-browser.desktop\n"
            "x-scheme-handler/mailto=harmonova-test-browser.desktop\n");
}

std::vector<std::string> RecordingUrlHandler::opened() const {
  // Until the handler first runs, nothing here has created the record: the open fails and the list
  // stays empty.
  std::ifstream in(record_);
  std::vector<std::string> urls;
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

}  // namespace harmonova::testing
