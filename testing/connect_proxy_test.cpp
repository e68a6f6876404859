// The CONNECT proxy tunnels only the names it routes, and a long-running one
// (the demo's) keeps no thread of a tunnel that has ended.
#include "testing/connect_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testing/https_test_service.h"

namespace harmonova::testing {
namespace {

// Asks `proxy` for a tunnel to `target` and returns the status line of its
// answer; the connection is closed again.
std::string connectThrough(const ConnectProxy& proxy, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(proxy.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) line.assign(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return line.substr(0, line.find("\r\n"));
}

TEST(ConnectProxy, TunnelsItsRoutesOnlyAndJoinsTunnelsThatEnded) {
  HttpsTestService service;
  ConnectProxy proxy({{"music.example:443", service.port()}});
  EXPECT_EQ(connectThrough(proxy, "elsewhere.example:443"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(connectThrough(proxy, "music.example:8443"), "HTTP/1.1 403 Forbidden");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(connectThrough(proxy, "music.example:443"), "HTTP/1.1 200 Connection established") << i;
  }
  EXPECT_EQ(proxy.tunnelsEstablished(), 20u);
  // Each connection is joined once it has ended, at the latest when the next
  // one comes: only the last few can still be held.
  EXPECT_LE(proxy.tunnelThreads(), 5u);
}

}  // namespace
}  // namespace harmonova::testing
