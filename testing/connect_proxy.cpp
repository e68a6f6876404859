/*
 * Runs a loopback CONNECT proxy with one acceptor thread plus one thread per accepted connection.
 * The constructor binds the listener and starts the acceptor, which hands each client to a thread
 * that reads the request head, looks up the route, then either refuses or relays bytes both ways.
 * Blocking waits for input also poll a shared stop eventfd, so a single write in the destructor
 * wakes them all. The route table is filled before any thread starts and only read afterwards, so
 * it needs no lock; the mutex guards the tunnel list.
 */
#include "testing/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace harmonova::testing {
namespace {

constexpr std::size_t kMaxHead = 8192;

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a vanished peer into a
// false result instead of a SIGPIPE that would end the process. A size of 0 succeeds without a
// call, which covers a client that sent nothing after its head.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int connectLocal(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct ConnectProxy::State {
  std::map<std::string, int> routes;
  int listener = -1;
  int stop = -1;  // eventfd, readable once the proxy stops
  int port = 0;
  std::thread acceptor;
  std::mutex mutex;
  struct Tunnel {
    std::thread thread;
    // Shared with the thread, so the flag keeps its address when the vector moves its elements.
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Tunnel> tunnels;
  std::atomic<std::size_t> established = 0;

  // Waits until `fd` is readable; false when the proxy stops first.
  bool readable(int fd) const {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) <= 0) return false;
    // Stop wins even when `fd` is readable too. A hang-up on `fd` alone counts as readable, and
    // the caller's recv() then reports it.
    return !(fds[1].revents & POLLIN);
  }

  void accept() {
    while (readable(listener)) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      // Tunnels that ended are joined here, so a long-running proxy keeps no
      // more threads than it has open tunnels.
      std::erase_if(tunnels, [](Tunnel& tunnel) {
        // The flag is set as the thread's last step, so this join does not wait for an open
        // tunnel.
        if (!*tunnel.ended) return false;
        tunnel.thread.join();
        return true;
      });
      auto ended = std::make_shared<std::atomic<bool>>(false);
      tunnels.push_back({std::thread([this, client, ended] {
                           serve(client);
                           *ended = true;
                         }),
                         ended});
    }
  }

  void serve(int client) {
    std::string head;
    char buffer[16384];
    // The limit is checked before each read, so the last read may carry the head past kMaxHead.
    // Reaching it without a blank line leads to the 403 below.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
      if (!readable(client)) return closeQuietly(client);
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return closeQuietly(client);
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = head.find("\r\n\r\n");
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    int upstream = -1;
    constexpr std::string_view kConnect = "CONNECT ";
    if (end != std::string::npos && line.substr(0, kConnect.size()) == kConnect) {
      const std::string_view rest = line.substr(kConnect.size());
      // For "CONNECT music.example:443 HTTP/1.1" the key is the 17 characters up to the space,
      // "music.example:443". The match is exact, port included.
      const auto route = routes.find(std::string(rest.substr(0, rest.find(' '))));
      if (route != routes.end()) upstream = connectLocal(route->second);
    }
    if (upstream < 0) {
      constexpr std::string_view kRefused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      sendAll(client, kRefused.data(), kRefused.size());
      return closeQuietly(client);
    }
    constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Bytes the client sent after the head already belong to the tunnel.
    const std::string early = head.substr(end + 4);
    // Counted before the 200 goes out, so a client that has read the answer is already in the
    // total.
    ++established;
    if (sendAll(client, kEstablished.data(), kEstablished.size()) &&
        sendAll(upstream, early.data(), early.size())) {
      pipe(client, upstream, buffer, sizeof buffer);
    }
    closeQuietly(upstream);
    closeQuietly(client);
  }

  // Copies both ways until either side closes or the proxy stops.
  void pipe(int a, int b, char* buffer, std::size_t size) const {
    for (;;) {
      std::array<pollfd, 3> fds{{{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) <= 0 || (fds[2].revents & POLLIN)) return;
      for (int i = 0; i < 2; ++i) {
        // POLLHUP and POLLERR must reach recv() as well, or a closed side would make poll() return
        // at once forever.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, size, 0);
        if (n <= 0 || !sendAll(i == 0 ? b : a, buffer, static_cast<std::size_t>(n))) return;
      }
    }
  }
};

ConnectProxy::ConnectProxy(std::map<std::string, int> routes) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.routes = std::move(routes);
  s.stop = ::eventfd(0, EFD_CLOEXEC);
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the system pick a free port, which getsockname() reads back.
  if (s.stop < 0 || s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listener, 64) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeQuietly(s.listener);
    closeQuietly(s.stop);
    throw std::runtime_error("the test proxy cannot listen");
  }
  s.port = ntohs(address.sin_port);
  // Started last, once the descriptors, routes and port that the threads read are set.
  s.acceptor = std::thread([&s] { s.accept(); });
}

ConnectProxy::~ConnectProxy() {
  State& s = *state_;
  const std::uint64_t one = 1;
  // Nobody reads the eventfd, so it stays readable for every thread that polls it.
  [[maybe_unused]] const ssize_t written = ::write(s.stop, &one, sizeof one);
  // The acceptor goes first: it alone adds tunnels, so afterwards the list can be walked without
  // the lock. Descriptors are closed only when no thread can still poll them.
  s.acceptor.join();
  for (State::Tunnel& tunnel : s.tunnels) tunnel.thread.join();
  closeQuietly(s.listener);
  closeQuietly(s.stop);
}

int ConnectProxy::port() const { return state_->port; }

std::size_t ConnectProxy::tunnelsEstablished() const { return state_->established; }

std::size_t ConnectProxy::tunnelThreads() const {
  std::lock_guard lock(state_->mutex);
  return state_->tunnels.size();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

}  // namespace harmonova::testing
