// ConnectProxy: a local HTTP proxy that answers CONNECT for a fixed set of
// "host:port" names by tunnelling to a port on 127.0.0.1, so that a client
// given it as its proxy (the web view) reaches the test services under their
// real host names without any change to the machine's name resolution.
// Everything else gets 403.
//
//   HttpsTestService service;
//   ConnectProxy proxy({{std::string(build::kServiceHost) + ":443", service.port()}});
//   options.proxyUrl = proxy.url();   // "http://127.0.0.1:<port>"
//
// Tunnels run on the proxy's own threads, each joined once it has ended.
// Destroying the proxy closes every tunnel and joins its threads.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace harmonova::testing {

class ConnectProxy {
 public:
  // `routes`: "host:port" as the client asks for it -> local port.
  explicit ConnectProxy(std::map<std::string, int> routes);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  [[nodiscard]] int port() const;
  [[nodiscard]] std::string url() const;
  // How many CONNECT requests it has tunnelled so far (thread-safe).
  [[nodiscard]] std::size_t tunnelsEstablished() const;
  // The tunnel threads it holds now: open tunnels, and at most the ones that
  // ended since the last connection came (thread-safe).
  [[nodiscard]] std::size_t tunnelThreads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace harmonova::testing
