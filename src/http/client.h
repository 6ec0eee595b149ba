#pragma once

// One GET request to a web server, as the server check makes it: a fresh transfer handle per
// call, a total time limit, redirects to web addresses only, certificates checked, and a body that
// is kept only for a successful status and only up to a size limit.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "base/result.h"
#include "url/url.h"

namespace mivon::http {

// Sets up the transfer library's process-wide state. Call it once at start-up, before any other
// thread exists. Should it fail, every later build_client() fails with the reason, so the caller
// may ignore the result.
Result<void> initialize();

struct ClientSettings {
  std::string user_agent;
  // Covers everything from the name lookup to the last byte of the body, redirects included.
  std::chrono::milliseconds total_timeout{10'000};
  // A larger body is not read: the transfer stops once it is exceeded.
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // Zero leaves each limit out: the total time limit, the connection's own limit, and the time
  // a transfer may go without receiving a byte (a server trickling data can outlast any total).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::seconds stall_timeout{0};
  // Slower than this for the whole stall time counts as stalled: a server that drips a byte now
  // and then is as stuck as one that sends nothing, only harder to notice.
  std::size_t stall_bytes_per_second = 1;
  // Neither the address nor any redirect may use plain http: for requests whose answer is trusted
  // more than the server check's (a redirect to http would hand it to anyone on the path).
  bool https_only = false;
  // The Accept header; empty sends the library's default.
  std::string accept;
  // The proxy every request and redirect goes through, as the desktop's resolver names it:
  // "http://host:port" (user and password may come before the host), "https://...",
  // "socks4://...", "socks4a://..." or "socks5://..."; the last two leave the name lookup to the
  // proxy. Empty or "direct://" is none. The proxy environment variables are never read here:
  // the resolver that gave the proxy has already taken them into account where they apply, and
  // they must not overrule its answer.
  std::string proxy;
  // Once stop is requested the transfer ends within about a second, as a failure: a request
  // waiting on a silent server would otherwise hold its worker, and a shutdown that waits for
  // the workers, for as long as the limits allow.
  std::stop_token stop;
};

// The request never produced the final response's head.
struct SendFailure {
  bool timed_out = false;  // the time limit ran out
  std::string description;
};

struct Response {
  long status = 0;
  // Where the request ended after redirects.
  url::Url final_url;
  // The whole body; a failure when the status lies outside 200 to 299 (the body is then not
  // read), the body exceeds the limit, or the transfer broke off while reading it.
  Result<std::string> body = fail("no body");
};

using Outcome = std::variant<Response, SendFailure>;

// A transfer handle configured from the settings; used for one request.
class Client {
 public:
  struct Handle;
  explicit Client(std::unique_ptr<Handle> handle);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  Handle& handle() const { return *handle_; }

 private:
  std::unique_ptr<Handle> handle_;
};

// Whether `proxy` names a proxy the client can speak, or none (empty, "direct://"), as
// ClientSettings::proxy takes it.
bool is_usable_proxy(const std::string& proxy);

// Fails with a description when the transfer library cannot give a handle, refuses a setting or
// does not know the proxy's kind.
// Certificates are checked against the system's trust store, or against the bundle that the
// environment variable SSL_CERT_FILE names when it is set.
Result<Client> build_client(const ClientSettings& settings);

// Sends a GET request without a body and waits for the whole answer. Blocks the calling thread
// for up to the time limit: call it from a worker.
Outcome get(Client& client, const url::Url& address);

}  // namespace mivon::http
