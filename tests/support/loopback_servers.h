#pragma once

// Real servers on the loopback interface for tests of the server check: HTTP and HTTPS servers
// (cpp-httplib), a certificate authority made with the openssl command, a listener that never
// answers, a port nobody listens on, the environment variables the client reads, and the
// process's peak memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace mivon::testing {

// An authority and a server certificate for 127.0.0.1, localhost and any further host names,
// made in a scratch folder.
struct TestCertificates {
  std::filesystem::path authority;  // the authority's certificate: what SSL_CERT_FILE names
  std::filesystem::path certificate;
  std::filesystem::path key;
};

inline TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                               const std::string& name,
                                               const std::vector<std::string>& more_hosts = {}) {
  const auto file = [&](const std::string& suffix) { return (folder / (name + suffix)).string(); };
  std::string names = "IP:127.0.0.1, DNS:localhost";
  for (const std::string& host : more_hosts) names += ", DNS:" + host;
  std::ofstream(file(".ext")) << "subjectAltName = " << names << "\n"
                                 "basicConstraints = critical, CA:FALSE\n"
                                 "extendedKeyUsage = serverAuth\n";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands[] = {
      "openssl req -x509" + key + " -days 2 -subj '/CN=" + name + " authority' -keyout " +
          file("-authority.key") + " -out " + file("-authority.pem"),
      "openssl req" + key + " -subj '/CN=localhost' -keyout " + file("-server.key") + " -out " +
          file("-server.csr"),
      "openssl x509 -req -days 2 -in " + file("-server.csr") + " -CA " + file("-authority.pem") +
          " -CAkey " + file("-authority.key") + " -CAcreateserial -extfile " + file(".ext") +
          " -out " + file("-server.pem"),
  };
  for (const std::string& command : commands) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
  return {file("-authority.pem"), file("-server.pem"), file("-server.key")};
}

// Sets (or, with none, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A proxy set in the environment of the test run would take the loopback requests elsewhere.
struct NoProxyFromEnvironment {
  ScopedEnv variables[6] = {{"http_proxy", std::nullopt},  {"https_proxy", std::nullopt},
                            {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
                            {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
};

// An HTTP or HTTPS server on 127.0.0.1 at a port of its own, serving until destroyed. Routes are
// added through server() before start().
class LoopbackServer {
 public:
  LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}
  explicit LoopbackServer(const TestCertificates& tls)
      : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str())),
        scheme_("https") {}
  ~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Listening once this returns: connections wait in the backlog until the thread accepts. Its
  // loop is running too, since stopping a server whose loop has not begun never returns: a test
  // that ends at once (one skipped) would hang in the destructor.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  // "127.0.0.1:port", as a user would type it and as the messages name it.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return scheme_ + "://" + host(); }
  // The same server under the name localhost: another origin.
  std::string localhost_origin() const { return scheme_ + "://localhost:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::thread thread_;
};

// A TCP socket listening on 127.0.0.1 at a port of its own, which goes to `port`.
inline int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no loopback listener");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A TCP socket on 127.0.0.1 that listens but never accepts: the kernel completes connections and
// takes requests into its buffers, and no answer ever comes.
class SilentListener {
 public:
  SilentListener() : fd_(listen_on_loopback(port_)) {}
  ~SilentListener() { close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Whether a connection waits in the backlog.
  bool has_connection() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Before the socket, which sets it.
  int port_ = 0;
  int fd_ = -1;
};

// A loopback port that nothing listens on: connecting is refused.
inline int closed_port() {
  SilentListener listener;
  const int port = listener.port();
  listener.close();
  return port;
}

// A line of /proc/self/status in KiB, such as "VmHWM" (the peak resident size) or "VmRSS".
inline std::int64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) {
      std::istringstream value(line.substr(field.size() + 1));
      std::int64_t kib = 0;
      value >> kib;
      return kib;
    }
  }
  return -1;
}

// Lowers the peak resident size to the present one, so that a later peak belongs to what ran in
// between.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace mivon::testing
