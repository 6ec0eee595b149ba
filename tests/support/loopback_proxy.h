#pragma once

// A forwarding proxy on loopback for tests: HTTP requests in absolute form, CONNECT tunnels and
// SOCKS5 connections, each recorded as it arrives. The hosts it is asked for need not exist: a
// table routes them to loopback ports, and anything else is refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_servers.h"

namespace mivon::testing {

class LoopbackProxy {
 public:
  // `routes` maps "host:port" as a client names it to a port on 127.0.0.1. A client naming
  // 127.0.0.1 itself reaches that port too.
  explicit LoopbackProxy(std::map<std::string, int> routes = {})
      : routes_(std::move(routes)), listener_(listen_on_loopback(port_)) {
    // Started last, once the listener is open and `port_` is known.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackProxy() {
    // Raised first, so that the accept loop's poll gives up within a tick and `join` returns.
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    // The acceptor is already joined, so no connection thread can be added after this swap.
    std::vector<std::thread> connections;
    {
      const std::lock_guard lock(mutex_);
      // Joined outside the lock, because connection threads take the same mutex in `record`;
      // joining while holding it would deadlock.
      connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
  }
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int port() const { return port_; }
  // As a proxy setting names it.
  std::string address(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  // What clients asked, in order: "GET http://host/path", "CONNECT host:443", "SOCKS5 host:80".
  std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Every wait is a poll of at most this long, so that the destructor is never kept waiting.
  static constexpr int tick_ms = 50;

  // True once `fd` has data or a pending connection; false on a poll error or once stopping, even
  // if data has arrived.
  bool wait_readable(int fd) const {
    while (!stopping_) {
      pollfd entry{fd, POLLIN, 0};
      const int ready = ::poll(&entry, 1, tick_ms);
      if (ready < 0) return false;
      if (ready > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listener_)) {
      const int client = ::accept(listener_, nullptr, nullptr);
      // A failed accept is skipped and the loop keeps listening.
      if (client < 0) continue;
      const std::lock_guard lock(mutex_);
      // The thread owns `client` and closes it after `serve`. Threads are kept until the
      // destructor joins them, so this list grows with each connection.
      connections_.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  void record(std::string request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  // Reads exactly `size` bytes.
  bool read_exactly(int fd, void* data, std::size_t size) const {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
      if (!wait_readable(fd)) return false;
      // `recv` may return fewer bytes than asked, so the loop keeps reading; zero (peer closed) or
      // an error ends the read as a failure.
      const ssize_t got = ::recv(fd, bytes, size, 0);
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE
      // and end the process.
      const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  std::optional<int> connect_to(const std::string& host, int port) const {
    int target = 0;
    if (const auto route = routes_.find(host + ":" + std::to_string(port)); route != routes_.end()) {
      target = route->second;
    } else if (host == "127.0.0.1") {
      target = port;
    } else {
      return std::nullopt;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(target));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      return std::nullopt;
    }
    return fd;
  }

  void serve(int client) {
    char first = 0;
    // MSG_PEEK leaves the byte in place, so each handler reads the stream from its start. A SOCKS5
    // greeting begins with version byte 5, while an HTTP request line begins with a letter.
    if (!wait_readable(client) || ::recv(client, &first, 1, MSG_PEEK) != 1) return;
    if (first == 5) {
      serve_socks5(client);
    } else {
      serve_http(client);
    }
  }

  // No authentication, CONNECT only, names or IPv4 addresses.
  void serve_socks5(int client) {
    unsigned char greeting[2];
    if (!read_exactly(client, greeting, 2)) return;
    // `greeting[1]` counts the offered methods; they are read and ignored, and the reply 05 00
    // picks no authentication.
    std::string methods(greeting[1], '\0');
    if (!read_exactly(client, methods.data(), methods.size()) || !send_all(client, {"\x05\x00", 2})) {
      return;
    }
    unsigned char request[4];
    // `request[1]` is the command (1 is CONNECT). `request[3]` is the address type: 3 is a
    // length-prefixed name and 1 is IPv4; any other type ends the connection without a reply.
    if (!read_exactly(client, request, 4) || request[1] != 1) return;
    std::string host;
    if (request[3] == 3) {
      unsigned char length = 0;
      if (!read_exactly(client, &length, 1)) return;
      host.resize(length);
      if (!read_exactly(client, host.data(), length)) return;
    } else if (request[3] == 1) {
      unsigned char ip[4];
      if (!read_exactly(client, ip, 4)) return;
      host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
             "." + std::to_string(ip[3]);
    } else {
      return;
    }
    unsigned char port_bytes[2];
    if (!read_exactly(client, port_bytes, 2)) return;
    // Big-endian: bytes 0x01 0xBB give 443.
    const int port = port_bytes[0] << 8 | port_bytes[1];
    record("SOCKS5 " + host + ":" + std::to_string(port));
    const auto upstream = connect_to(host, port);
    // Succeeded or "host unreachable", with an empty bound address.
    const char reply[] = {5, upstream ? '\0' : '\4', 0, 1, 0, 0, 0, 0, 0, 0};
    if (!send_all(client, {reply, sizeof reply}) || !upstream) return;
    // Nothing is pending, since the client waits for the reply before sending.
    splice(client, *upstream, {});
    ::close(*upstream);
  }

  void serve_http(int client) {
    std::string data;
    std::size_t end = std::string::npos;
    // Reads until the blank line; whatever follows it in `data` (the start of a body or of tunnel
    // data) becomes `rest`, which goes upstream first.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      if (!wait_readable(client)) return;
      const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      data.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string head = data.substr(0, end);
    const std::string rest = data.substr(end + 4);
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const std::size_t space = line.find(' ');
    const std::size_t second = line.find(' ', space + 1);
    // A request line without two spaces closes the connection unanswered.
    if (space == std::string::npos || second == std::string::npos) return;
    const std::string method = line.substr(0, space);
    const std::string target = line.substr(space + 1, second - space - 1);
    const std::string version = line.substr(second + 1);
    record(method + " " + target);

    std::string authority;
    std::string path = "/";
    if (method == "CONNECT") {
      authority = target;
    } else {
      constexpr std::string_view scheme = "http://";
      if (!target.starts_with(scheme)) return;
      const std::size_t slash = target.find('/', scheme.size());
      authority = target.substr(scheme.size(), slash - scheme.size());
      if (slash != std::string::npos) path = target.substr(slash);
    }
    const std::size_t colon = authority.rfind(':');
    const std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    // No port means 80; CONNECT targets such as "h:443" always name one.
    const int port = colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1));
    const auto upstream = connect_to(host, port);
    if (!upstream) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (method == "CONNECT") {
      if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) splice(client, *upstream, rest);
    } else {
      // One request per connection: the server's answer ends where it closes the connection.
      std::string forwarded = method + " " + path + " " + version + "\r\n";
      // Skips the request line; each loop takes one header field up to the next CRLF.
      std::size_t start = line_end == std::string::npos ? head.size() : line_end + 2;
      while (start < head.size()) {
        std::size_t next = head.find("\r\n", start);
        if (next == std::string::npos) next = head.size();
        const std::string field = head.substr(start, next - start);
        std::string name = field.substr(0, field.find(':'));
        // Names are lowercased, so the hop-by-hop fields are dropped whatever their case.
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name != "connection" && name != "proxy-connection" && name != "keep-alive") {
          forwarded += field + "\r\n";
        }
        start = next + 2;
      }
      // Makes the server close after one answer, which is what ends the splice.
      forwarded += "Connection: close\r\n\r\n";
      if (send_all(*upstream, forwarded)) splice(client, *upstream, rest);
    }
    ::close(*upstream);
  }

  // Copies both ways, `pending` first to the upstream, until both sides have finished sending.
  void splice(int client, int upstream, const std::string& pending) const {
    // Pending bytes go out before anything is read from either side.
    if (!send_all(upstream, pending)) return;
    bool open[2] = {true, true};
    const int ends[2] = {client, upstream};
    while (!stopping_ && (open[0] || open[1])) {
      // A pollfd with fd -1 is ignored by poll, so a side that has finished sending is no longer
      // watched.
      pollfd entries[2] = {{open[0] ? ends[0] : -1, POLLIN, 0}, {open[1] ? ends[1] : -1, POLLIN, 0}};
      const int ready = ::poll(entries, 2, tick_ms);
      if (ready < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!open[i] || entries[i].revents == 0) continue;
        char chunk[16384];
        const ssize_t got = ::recv(ends[i], chunk, sizeof chunk, 0);
        if (got > 0) {
          if (!send_all(ends[1 - i], {chunk, static_cast<std::size_t>(got)})) return;
        } else {
          ::shutdown(ends[1 - i], SHUT_WR);
          open[i] = false;
        }
      }
    }
  }

  const std::map<std::string, int> routes_;
  // Before the socket, which sets it.
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Guards `requests_` and `connections_`, which connection threads and the acceptor write while
  // tests read.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace mivon::testing
