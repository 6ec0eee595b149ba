#pragma once

// Servers that misbehave on purpose, as routes of a loopback server: a body of a gibibyte made up
// as it is sent, a body dripped a byte at a time, redirects without end and text that is not
// UTF-8. Each keeps count of what it managed to send, so a test can see where the client stopped.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace mivon::testing {

// What one misbehaving route saw. Shared with the route's handlers, which may outlive a test's
// own variables by a little while the server shuts down.
struct HostileCounters {
  std::atomic<std::size_t> sent{0};
  std::atomic<int> requests{0};
  // The client closed the connection before the whole body went out.
  std::atomic<bool> broke_off{false};
  std::atomic<bool> finished{false};
  // Ends a dripping body early, so that shutting the server down never waits on it.
  std::atomic<bool> stop{false};
};

constexpr std::size_t one_gibibyte = std::size_t{1} << 30;

// 200 with `total` bytes: `head`, then 'a' up to the last two bytes, then `tail`. Made 64 KiB at a
// time, so neither side needs the whole body in memory unless it keeps it.
inline std::shared_ptr<HostileCounters> serve_huge_body(httplib::Server& server, const std::string& path,
                                                        std::string head, std::string tail,
                                                        std::size_t total = one_gibibyte) {
  auto counters = std::make_shared<HostileCounters>();
  server.Get(path, [=](const httplib::Request&, httplib::Response& res) {
    ++counters->requests;
    res.set_content_provider(
        total, "application/json",
        [=](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::string chunk(std::min<std::size_t>(length, 64 << 10), 'a');
          for (std::size_t i = 0; i < chunk.size(); ++i) {
            const std::size_t at = offset + i;
            if (at < head.size()) chunk[i] = head[at];
            if (at + tail.size() >= total) chunk[i] = tail[at + tail.size() - total];
          }
          if (!sink.write(chunk.data(), chunk.size())) {
            counters->broke_off = true;
            return false;
          }
          counters->sent = offset + chunk.size();
          if (offset + chunk.size() == total) counters->finished = true;
          return true;
        });
  });
  return counters;
}

// 200 with `body`, one byte per `interval`, the length announced up front.
inline std::shared_ptr<HostileCounters> serve_trickle(httplib::Server& server, const std::string& path,
                                                      std::string body,
                                                      std::chrono::milliseconds interval) {
  auto counters = std::make_shared<HostileCounters>();
  server.Get(path, [=](const httplib::Request&, httplib::Response& res) {
    ++counters->requests;
    res.set_content_provider(
        body.size(), "application/json",
        [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset > 0) {
            for (auto waited = std::chrono::milliseconds{0}; waited < interval; waited += interval / 20) {
              if (counters->stop) return false;
              std::this_thread::sleep_for(interval / 20);
            }
          }
          if (!sink.write(body.data() + offset, 1)) {
            counters->broke_off = true;
            return false;
          }
          counters->sent = offset + 1;
          if (offset + 1 == body.size()) counters->finished = true;
          return true;
        });
  });
  return counters;
}

// `prefix`/<n> redirects to `prefix`/<n+1>, for ever.
inline std::shared_ptr<HostileCounters> serve_redirect_loop(httplib::Server& server,
                                                            const std::string& first,
                                                            const std::string& prefix) {
  auto counters = std::make_shared<HostileCounters>();
  server.Get(first, [=](const httplib::Request&, httplib::Response& res) {
    ++counters->requests;
    res.set_redirect(prefix + "/1");
  });
  server.Get(prefix + R"(/(\d+))", [=](const httplib::Request& req, httplib::Response& res) {
    ++counters->requests;
    res.set_redirect(prefix + "/" + std::to_string(std::stoul(req.matches[1]) + 1));
  });
  return counters;
}

// 200 with `body` as it is, whatever bytes it holds.
inline std::shared_ptr<HostileCounters> serve_bytes(httplib::Server& server, const std::string& path,
                                                    std::string body) {
  auto counters = std::make_shared<HostileCounters>();
  server.Get(path, [=](const httplib::Request&, httplib::Response& res) {
    ++counters->requests;
    res.set_content(body, "application/json; charset=utf-8");
    counters->sent = body.size();
  });
  return counters;
}

// Bytes that no UTF-8 decoder accepts: a lone continuation byte, an overlong slash, a surrogate
// and a truncated sequence.
inline constexpr std::string_view invalid_utf8 = "\x80 \xc0\xaf \xed\xa0\x80 \xe2\x82";

}  // namespace mivon::testing
