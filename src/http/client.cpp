#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace mivon::http {

struct Client::Handle {
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct FreeList {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  // Declared first, so that the transfer handle that points at it goes first.
  std::unique_ptr<curl_slist, FreeList> headers;
  std::unique_ptr<CURL, Cleanup> easy;
  std::size_t max_body_bytes = 0;
  std::stop_token stop;
  // The library writes its detailed reason here; it must outlive the handle's transfers.
  std::array<char, CURL_ERROR_SIZE> error{};
};

Client::Client(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

namespace {

// What one transfer has seen so far; the callbacks fill it in.
struct Transfer {
  CURL* easy = nullptr;
  std::size_t max_body_bytes = 0;
  std::string body;
  // The head of the response that the library will not follow further has arrived.
  bool final_head = false;
  // The head block now arriving names a Location.
  bool location = false;
  enum class Stop { none, status, too_large } stop = Stop::none;
};

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// Sees every head line of every response in the chain, interim and redirect answers included.
// Once the final head is in and its status is no success, the transfer stops before any body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.location = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    transfer.location = true;
  } else if (line == "\r\n" || line == "\n") {
    const long status = response_code(transfer.easy);
    const bool interim = status >= 100 && status <= 199;
    // With a Location the library goes on to the next address.
    const bool followed = status >= 300 && status <= 399 && transfer.location;
    if (!interim && !followed) {
      transfer.final_head = true;
      if (!is_success(status)) {
        transfer.stop = Transfer::Stop::status;
        return 0;
      }
    }
  }
  return length;
}

// The library calls this between its steps, at least once a second even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Only the final response's body arrives here: the library drops the bodies of redirects.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.final_head = true;
  if (!is_success(response_code(transfer.easy))) {
    transfer.stop = Transfer::Stop::status;
    return 0;
  }
  // A hostile or broken server could otherwise fill memory for as long as the time limit runs.
  if (length > transfer.max_body_bytes - transfer.body.size()) {
    transfer.stop = Transfer::Stop::too_large;
    return 0;
  }
  transfer.body.append(data, length);
  return length;
}

std::string describe(CURLcode code, const Client::Handle& handle) {
  const std::string_view detail(handle.error.data());
  return detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
}

// Stops at the first setting the library refuses.
class Setter {
 public:
  explicit Setter(CURL* easy) : easy_(easy) {}

  template <class T>
  Setter& set(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(easy_, option, value);
    return *this;
  }
  CURLcode code() const { return code_; }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
};

// The proxy in the transfer library's terms; "" keeps it from reading the environment's.
Result<std::string> library_proxy(const std::string& proxy) {
  if (proxy.empty() || proxy == "direct://") return std::string();
  const std::size_t separator = proxy.find("://");
  if (separator == std::string::npos) return fail("the proxy setting is not an address");
  const std::string kind = proxy.substr(0, separator);
  if (kind == "http" || kind == "https" || kind == "socks4" || kind == "socks4a") return proxy;
  // The library's own "socks5" looks the name up here; the desktop's lets the proxy do it, which
  // is what a proxy on a network of its own needs.
  if (kind == "socks5") return "socks5h" + proxy.substr(separator);
  return fail("a proxy of the kind \"" + kind + "\" is not supported");
}

}  // namespace

bool is_usable_proxy(const std::string& proxy) { return library_proxy(proxy).ok(); }

Result<void> initialize() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  return success();
}

Result<Client> build_client(const ClientSettings& settings) {
  auto handle = std::make_unique<Client::Handle>();
  handle->easy.reset(curl_easy_init());
  if (!handle->easy) return fail("the HTTP client could not be set up");
  handle->max_body_bytes = settings.max_body_bytes;
  handle->stop = settings.stop;
  const auto proxy = library_proxy(settings.proxy);
  if (!proxy) return fail("the HTTP client could not be set up: " + proxy.error());

  CURL* easy = handle->easy.get();
  Setter setter(easy);
  setter.set(CURLOPT_ERRORBUFFER, handle->error.data())
      // Several workers may transfer at once; the library must not use signals for its timers.
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_USERAGENT, settings.user_agent.c_str())
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()))
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, 10L)
      // Neither the typed address nor a server's redirect may lead to a file or another scheme.
      .set(CURLOPT_PROTOCOLS_STR, settings.https_only ? "https" : "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, settings.https_only ? "https" : "http,https")
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_PROXY, proxy->c_str())
      // The resolver has decided which hosts bypass the proxy; no_proxy must not decide again.
      .set(CURLOPT_NOPROXY, "")
      // A proxy's answer to CONNECT is not the server's head.
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // OpenSSL's convention for naming one's own trust anchors; tests use it for their authority.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    setter.set(CURLOPT_CAINFO, bundle);
  }
  if (settings.connect_timeout.count() > 0) {
    setter.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  }
  if (settings.stall_timeout.count() > 0) {
    const std::size_t rate = std::max<std::size_t>(settings.stall_bytes_per_second, 1);
    setter.set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(rate))
        .set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  }
  if (handle->stop.stop_possible()) {
    setter.set(CURLOPT_NOPROGRESS, 0L)
        .set(CURLOPT_XFERINFOFUNCTION, on_progress)
        .set(CURLOPT_XFERINFODATA, &handle->stop);
  }
  if (!settings.accept.empty()) {
    handle->headers.reset(curl_slist_append(nullptr, ("Accept: " + settings.accept).c_str()));
    if (!handle->headers) return fail("the HTTP client could not be set up");
    setter.set(CURLOPT_HTTPHEADER, handle->headers.get());
  }
  if (setter.code() != CURLE_OK) {
    return fail("the HTTP client could not be set up: " + describe(setter.code(), *handle));
  }
  return Client(std::move(handle));
}

Outcome get(Client& client, const url::Url& address) {
  Client::Handle& handle = client.handle();
  CURL* easy = handle.easy.get();
  handle.error[0] = '\0';
  Transfer transfer;
  transfer.easy = easy;
  transfer.max_body_bytes = handle.max_body_bytes;

  const std::string href = address.href();
  Setter setter(easy);
  setter.set(CURLOPT_URL, href.c_str())
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_HEADERFUNCTION, on_header)
      .set(CURLOPT_HEADERDATA, &transfer)
      .set(CURLOPT_WRITEFUNCTION, on_body)
      .set(CURLOPT_WRITEDATA, &transfer);
  if (setter.code() != CURLE_OK) return SendFailure{false, describe(setter.code(), handle)};

  const CURLcode code = curl_easy_perform(easy);

  if (!transfer.final_head) {
    long os_error = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT;
    return SendFailure{timed_out, code == CURLE_OK ? "no answer" : describe(code, handle)};
  }

  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  auto final_url = url::parse(effective != nullptr ? effective : "");
  if (!final_url) return SendFailure{false, "the answer came from an address that cannot be read"};

  Response response{response_code(easy), std::move(*final_url), fail("no body")};
  switch (transfer.stop) {
    case Transfer::Stop::status:
      response.body = fail("the body of an answer without success is not read");
      break;
    case Transfer::Stop::too_large:
      response.body = fail("the body is larger than " + std::to_string(handle.max_body_bytes) +
                           " bytes");
      break;
    case Transfer::Stop::none:
      if (code != CURLE_OK) {
        response.body = fail(describe(code, handle));
      } else if (!is_success(response.status)) {
        response.body = fail("the body of an answer without success is not read");
      } else {
        response.body = std::move(transfer.body);
      }
      break;
  }
  return response;
}

}  // namespace mivon::http
