/*
 * Stands up two HTTPS services and a proxy that maps public host names and ports to the services'
 * local ports. The constructor loads the pages from disk, synthesizes the tone and registers
 * everything as replies. Reports are not stored separately: they are filtered out of each
 * service's request log on demand.
 */
#include "testing/test_web_app.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>

#include "service_host.h"

namespace harmonova::testing {
namespace {

// A missing file throws out of the TestWebApp constructor, so a test stops before it loads a page.
std::string readAppFile(const char* name) {
  std::ifstream in(std::string(HARMONOVA_TEST_WEB_APP_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("missing test web application file ") + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lowest byte first: 8000 (0x1F40) in 4 bytes becomes 40 1F 00 00.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A mono 16-bit PCM WAV file.
std::string toneWav() {
  constexpr std::uint32_t kRate = 8000;
  constexpr std::uint32_t kFrames = kRate;
  std::string wav = "RIFF";
  // The size counts what follows this field: 36 header bytes plus 16000 of samples, 16036 in all.
  putLittleEndian(wav, 36 + kFrames * 2, 4);
  wav += "WAVEfmt ";
  putLittleEndian(wav, 16, 4);
  putLittleEndian(wav, 1, 2);  // PCM
  putLittleEndian(wav, 1, 2);  // mono
  putLittleEndian(wav, kRate, 4);
  putLittleEndian(wav, kRate * 2, 4);
  putLittleEndian(wav, 2, 2);
  putLittleEndian(wav, 16, 2);
  wav += "data";
  putLittleEndian(wav, kFrames * 2, 4);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    // Starting from the double 2 * pi keeps the whole product in floating point; 440 * i / kRate
    // alone would divide as integers.
    const double sample = 0.25 * std::sin(2 * std::numbers::pi * 440 * i / kRate);
    // Samples stay within ±8191. Going through int16_t keeps the two's complement bits of negative
    // ones: -8191 is written as 0xE001.
    putLittleEndian(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample * 32767)), 2);
  }
  return wav;
}

}  // namespace

// The proxy's table reads both services' ports, so proxy_ must stay declared after service_ and
// frames_.
TestWebApp::TestWebApp()
    : frames_(HttpsTestService::Options{std::string(kFrameHost)}),
      proxy_({{std::string(build::kServiceHost) + ":443", service_.port()},
              {std::string(build::kServiceHost) + ":4443", service_.port()},
              {std::string(kFrameHost) + ":443", frames_.port()}}) {
  constexpr const char* kHtml = "text/html; charset=utf-8";
  service_.on("/app/", TestReply::bytes(readAppFile("app.html"), kHtml));
  service_.on("/app/app.js", TestReply::bytes(readAppFile("app.js"), "text/javascript"));
  service_.on("/app/other.html", TestReply::bytes(readAppFile("other.html"), kHtml));
  service_.on("/media/tone.wav", TestReply::bytes(toneWav(), "audio/wav"));
  frames_.on("/player/frame.html", TestReply::bytes(readAppFile("frame.html"), kHtml));
  service_.on("/player/frame.html", TestReply::bytes(readAppFile("frame.html"), kHtml));
}

std::vector<std::pair<std::filesystem::path, std::string>> TestWebApp::certificates() const {
  return {{service_.certificateFile(), build::kServiceHost}, {frames_.certificateFile(), std::string(kFrameHost)}};
}

namespace {

// Keeps the order of the request log and skips page loads, which are not POSTs to the report path.
std::vector<std::string> reportsTo(const HttpsTestService& service) {
  std::vector<std::string> reports;
  for (const TestRequest& request : service.requests())
    if (request.method == "POST" && request.path == "/test/report") reports.push_back(request.body);
  return reports;
}

}  // namespace

std::vector<std::string> TestWebApp::pageReports() const { return reportsTo(service_); }

std::vector<std::string> TestWebApp::frameReports() const { return reportsTo(frames_); }

std::string TestWebApp::frameUrl() { return "https://" + std::string(kFrameHost) + "/player/frame.html"; }

}  // namespace harmonova::testing
