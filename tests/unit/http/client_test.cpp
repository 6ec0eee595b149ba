/*
 * Exercises the http client against loopback servers that each test sets up in the same process.
 * The fixture's get builds a fresh client from the given settings for every request and sends one
 * GET. The response and failure helpers unwrap the resulting Outcome, which holds either a
 * Response or a SendFailure. Each test registers its handlers on the fixture's server before
 * calling start, and only then sends requests. The cases cover headers, body limits, redirects,
 * allowed schemes, stop requests, timeouts, proxy choice and certificate trust.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/loopback_proxy.h"
#include "support/loopback_servers.h"

namespace mivon {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::SilentListener;

// The fixture's NoProxyFromEnvironment guard and its loopback server live for one test, so
// handlers registered in a test body never carry over to the next test.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(http::initialize().ok()); }

  // A test that sets no user agent still sends one, because an empty agent is replaced before the
  // client is built. If the build fails, the error is recorded as a test failure and a default
  // SendFailure is returned, so the checks that follow fail instead of the run stopping.
  http::Outcome get(const std::string& address, http::ClientSettings settings = {}) {
    if (settings.user_agent.empty()) settings.user_agent = "MivonTest/1";
    auto client = http::build_client(settings);
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client) return http::SendFailure{};
    // The address must parse, since the parse result is dereferenced without a check.
    return http::get(*client, *url::parse(address));
  }

  // If the outcome is a failure, this records the failure's description and returns a reference to
  // an empty static Response. Callers can then read fields without a null check. The lookup of the
  // other alternative is sound because a null from get_if means the variant holds a SendFailure.
  static const http::Response& response(const http::Outcome& outcome) {
    static const http::Response none{};
    const auto* found = std::get_if<http::Response>(&outcome);
    EXPECT_NE(found, nullptr) << std::get<http::SendFailure>(outcome).description;
    return found != nullptr ? *found : none;
  }

  // Mirror of response: a Response that arrived where a failure was expected is reported with its
  // status, and an empty static SendFailure is returned in its place.
  static const http::SendFailure& failure(const http::Outcome& outcome) {
    static const http::SendFailure none{};
    const auto* found = std::get_if<http::SendFailure>(&outcome);
    EXPECT_NE(found, nullptr) << "status " << std::get<http::Response>(outcome).status;
    return found != nullptr ? *found : none;
  }

  testing::NoProxyFromEnvironment no_proxy;
  LoopbackServer server;
};

TEST_F(HttpClient, SendsTheUserAgentAndTheDefaultAcceptAndReturnsStatusBodyAndAddress) {
  std::string user_agent;
  std::string accept;
  // The handler captures the two locals by reference. It runs and finishes while get is still
  // waiting for its answer, so both strings are set before the checks read them.
  server.server().Get("/api/auth/config", [&](const httplib::Request& req, httplib::Response& res) {
    user_agent = req.get_header_value("User-Agent");
    accept = req.get_header_value("Accept");
    res.set_content(R"({"workspaceName":"Docs"})", "application/json");
  });
  server.start();

  http::ClientSettings settings;
  settings.user_agent = "MivonDesktop/9.8.7";
  const auto outcome = get(server.origin() + "/api/auth/config", settings);
  const http::Response& answer = response(outcome);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.final_url.href(), server.origin() + "/api/auth/config");
  ASSERT_TRUE(answer.body.ok()) << answer.body.error();
  EXPECT_EQ(*answer.body, R"({"workspaceName":"Docs"})");
  EXPECT_EQ(user_agent, "MivonDesktop/9.8.7");
  EXPECT_EQ(accept, "*/*");
}

TEST_F(HttpClient, BodiesUpToTheLimitAreReadAndLargerOnesStopTheTransfer) {
  server.server().Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  server.start();

  http::ClientSettings settings;
  settings.max_body_bytes = 100'000;
  const struct {
    std::size_t size;
    bool read;
  } cases[] = {{0, true}, {1, true}, {99'999, true}, {100'000, true}, {100'001, false}, {400'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto outcome = get(server.origin() + "/size/" + std::to_string(c.size), settings);
    const http::Response& answer = response(outcome);
    EXPECT_EQ(answer.status, 200);
    // An assert rather than an expect, because the size check dereferences the body, which is only
    // valid when it was read.
    ASSERT_EQ(answer.body.ok(), c.read);
    if (c.read) {
      EXPECT_EQ(answer.body->size(), c.size);
    }
  }
}

// An answer without success is not read, and a successful one only up to the limit: the transfer
// ends there, long before a large body could arrive.
TEST_F(HttpClient, StopsReadingWhatItWillNotKeep) {
  // 256 MiB is far more than any case lets the client keep, so a body read to the end would show
  // up in sent.
  constexpr std::size_t total = std::size_t{256} << 20;
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> broke_off{false};
  server.server().Get(R"(/status/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content_provider(total, "text/plain",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Each call of the provider writes at most 64 KiB. After a
                               // successful write, sent holds the offset reached. A failed write
                               // means the client has closed the connection.
                               const std::string chunk(std::min<std::size_t>(length, 64 << 10), 'x');
                               if (!sink.write(chunk.data(), chunk.size())) {
                                 broke_off = true;
                                 return false;
                               }
                               sent = offset + chunk.size();
                               return true;
                             });
  });
  server.start();

  const struct {
    int status;
    std::size_t limit;
  } cases[] = {
      // No limit that could hide a body read to the end.
      {404, total * 2}, {500, total * 2}, {401, total * 2}, {300, total * 2},
      {200, std::size_t{1} << 20},
  };
  for (const auto& [status, limit] : cases) {
    SCOPED_TRACE(status);
    // broke_off is shared by all cases and is cleared before each one. sent needs no reset,
    // because the first write of the new response overwrites it.
    broke_off = false;
    http::ClientSettings settings;
    settings.max_body_bytes = limit;
    const auto outcome = get(server.origin() + "/status/" + std::to_string(status), settings);
    const http::Response& answer = response(outcome);
    EXPECT_EQ(answer.status, status);
    EXPECT_FALSE(answer.body.ok());
    // The server finds the connection gone while most of the body is still unsent.
    for (int i = 0; i < 500 && !broke_off; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(broke_off);
    // The bound is 64 MiB, a quarter of the body, which allows for data already in flight in
    // socket buffers when the client stops.
    EXPECT_LT(sent.load(), total / 4);
  }
}

TEST_F(HttpClient, FollowsAtMostTenRedirectsAndReportsWhereItEnded) {
  // /hop/n redirects to /hop/n-1, switching between 302 and 301, and /hop/0 answers 200. So
  // /hop/10 needs exactly ten redirects. /hop/11 needs eleven, one more than the client follows,
  // and it fails without being a timeout.
  server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) return res.set_content("{}", "application/json");
    res.set_redirect("/hop/" + std::to_string(left - 1), left % 2 == 0 ? 302 : 301);
  });
  server.start();

  const auto ten = get(server.origin() + "/hop/10");
  EXPECT_EQ(response(ten).status, 200);
  EXPECT_EQ(response(ten).final_url.href(), server.origin() + "/hop/0");

  const auto eleven = get(server.origin() + "/hop/11");
  EXPECT_FALSE(failure(eleven).timed_out);
}

// Only web addresses are fetched, whether asked for or reached through a redirect: a listener on
// the ftp address never sees a connection.
TEST_F(HttpClient, NeverLeavesHttpAndHttps) {
  SilentListener ftp;
  const std::string ftp_address = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/file";
  server.server().Get("/to-ftp", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(ftp_address);
  });
  server.start();

  // The ftp address is tried both directly and as the target of a redirect from an http page.
  for (const std::string& address : {ftp_address, server.origin() + "/to-ftp"}) {
    SCOPED_TRACE(address);
    const auto outcome = get(address);
    EXPECT_FALSE(failure(outcome).timed_out);
    EXPECT_FALSE(ftp.has_connection());
  }
}

// A stop requested while the transfer waits, under limits far longer than the test: a silent
// server before any head, and one that stops sending in the middle of the body. Both end as
// failures soon after the request, well before any limit.
TEST_F(HttpClient, AStopRequestEndsATransferThatWaits) {
  SilentListener silent;
  // Shared with the server's thread, which outlives this body (the server is the fixture's) and
  // may still be waking from its sleep when the body returns.
  const auto release = std::make_shared<std::atomic<bool>>(false);
  server.server().Get("/stalls", [release](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain", [release](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      // The first call sends one byte, so the head and the start of the body reach the client.
      // Later calls wait up to 1200 × 50 ms, or 60 s, unless release is set, and then end the
      // body.
      if (offset == 0) return sink.write("x", 1);
      for (int i = 0; i < 1200 && !*release; ++i) std::this_thread::sleep_for(50ms);
      return false;
    });
  });
  server.start();

  struct Case {
    const char* name;
    std::string address;
    bool head_arrives;
  };
  for (const Case& c : {Case{"silent", "http://" + silent.host() + "/", false},
                        Case{"stalled_body", server.origin() + "/stalls", true}}) {
    SCOPED_TRACE(c.name);
    http::ClientSettings settings;
    settings.total_timeout = 0ms;
    // Connect and stall limits of sixty seconds are above the twenty-second bound checked below,
    // so only the stop request can end either transfer in time.
    settings.connect_timeout = 60s;
    settings.stall_timeout = 60s;
    std::stop_source stop;
    settings.stop = stop.get_token();
    // The stop is requested 500 ms after the request starts. The thread is joined before any check
    // runs, so stop is never used after this iteration ends.
    std::thread stopper([&] {
      std::this_thread::sleep_for(500ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = get(c.address, settings);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    // A head that has arrived gives a Response whose body failed to read. Before any head, the
    // result is a SendFailure, and a stop does not count as a timeout.
    if (c.head_arrives) {
      EXPECT_EQ(response(outcome).status, 200);
      EXPECT_FALSE(response(outcome).body.ok());
    } else {
      EXPECT_FALSE(failure(outcome).timed_out);
    }
    EXPECT_LT(took, 20s);
  }
  *release = true;
}

TEST_F(HttpClient, TellsATimeOutFromOtherFailures) {
  SilentListener silent;
  // A head without its body is a response whose body could not be read.
  server.server().Get("/stalls", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 // The pause of 1500 ms is longer than the 500 ms total limit. The
                                 // limit therefore expires mid-body, which still yields a
                                 // Response, not a timed-out failure.
                                 std::this_thread::sleep_for(1500ms);
                                 return false;
                               }
                               return sink.write("x", 1);
                             });
  });
  server.start();

  http::ClientSettings settings;
  settings.total_timeout = 500ms;
  // The silent listener never answers, so only the total limit ends the request, and it is marked
  // as timed out.
  const auto silent_outcome = get("http://" + silent.host() + "/", settings);
  EXPECT_TRUE(failure(silent_outcome).timed_out);

  // A closed port refuses the connection at once: a failure, but not a timeout.
  const auto closed = get("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", settings);
  EXPECT_FALSE(failure(closed).timed_out);

  const auto stalled = get(server.origin() + "/stalls", settings);
  EXPECT_EQ(response(stalled).status, 200);
  EXPECT_FALSE(response(stalled).body.ok());
}

// The proxy setting alone decides, whatever the environment says: requests for a host that only
// the proxy knows reach it through the proxy, over http, a CONNECT tunnel or SOCKS5 (which must
// leave the name lookup to the proxy), and no setting means no proxy.
TEST_F(HttpClient, TheProxySettingAloneDecides) {
  server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  const testing::ScratchFolder scratch;
  // The certificate is made for docs.example.test, so the https case can check the name through
  // the CONNECT tunnel while the proxy sends it to the loopback TLS server.
  const auto certificates = testing::make_test_certificates(scratch.path(), "test", {"docs.example.test"});
  const ScopedEnv bundle("SSL_CERT_FILE", certificates.authority.string());
  LoopbackServer tls(certificates);
  tls.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  tls.start();
  // The proxy maps each host and port pair to a loopback port. other_proxy is named only by the
  // environment, and the last check requires that it was never asked anything.
  testing::LoopbackProxy proxy({{"docs.example.test:80", server.port()},
                                {"docs.example.test:443", tls.port()}});
  testing::LoopbackProxy other_proxy({{"docs.example.test:80", server.port()}});

  const std::string docs = "http://docs.example.test/api/auth/config";
  const struct {
    const char* name;
    std::string address;
    std::string proxy;
    std::optional<std::string> http_proxy, no_proxy;  // environment
    std::vector<std::string> through;                 // what the proxy was asked
  } cases[] = {
      {"http", docs, proxy.address(), {}, {}, {"GET " + docs}},
      {"http, the environment names another", docs, proxy.address(), other_proxy.address(), {}, {"GET " + docs}},
      {"http, the environment exempts the host", docs, proxy.address(), {}, "docs.example.test", {"GET " + docs}},
      {"https", "https://docs.example.test/api/auth/config", proxy.address(), {}, {}, {"CONNECT docs.example.test:443"}},
      {"socks5", docs, proxy.address("socks5"), {}, {}, {"SOCKS5 docs.example.test:80"}},
      {"none", server.origin() + "/", "", other_proxy.address(), {}, {}},
      {"direct", server.origin() + "/", "direct://", other_proxy.address(), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy's request log builds up across cases, so only the entries added after this index
    // belong to the current case.
    const std::size_t before = proxy.requests().size();
    const ScopedEnv http_proxy("http_proxy", c.http_proxy);
    const ScopedEnv no_proxy_env("no_proxy", c.no_proxy);
    http::ClientSettings settings;
    settings.proxy = c.proxy;
    const auto outcome = get(c.address, settings);
    EXPECT_EQ(response(outcome).status, 200);
    // With a proxy or without one, the final address reported is the one asked for.
    EXPECT_EQ(response(outcome).final_url.href(), c.address);
    const auto requests = proxy.requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
              c.through);
  }
  EXPECT_EQ(other_proxy.requests(), std::vector<std::string>());
}

TEST_F(HttpClient, AProxyOfAnUnknownKindIsRefused) {
  // Refused forms: a scheme the client does not support, an address with no scheme, and a
  // scheme-like text with nothing after it.
  for (const std::string proxy : {"ftp://127.0.0.1:21", "127.0.0.1:3128", "use-proxy:"}) {
    SCOPED_TRACE(proxy);
    http::ClientSettings settings;
    settings.user_agent = "MivonTest/1";
    settings.proxy = proxy;
    EXPECT_FALSE(http::build_client(settings).ok());
  }
}

// Certificates are checked against the bundle that SSL_CERT_FILE names, else the system's.
TEST_F(HttpClient, HttpsTrustsOnlyTheNamedAuthority) {
  const testing::ScratchFolder scratch;
  const auto trusted = testing::make_test_certificates(scratch.path(), "trusted");
  const auto other = testing::make_test_certificates(scratch.path(), "other");
  LoopbackServer tls(trusted);
  tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  tls.start();

  const struct {
    const char* name;
    std::optional<std::string> bundle;
    bool reached;
  } cases[] = {
      {"the server's authority", trusted.authority.string(), true},
      {"another authority", other.authority.string(), false},
      {"the system's store", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv bundle("SSL_CERT_FILE", c.bundle);
    // Each bundle is tried against both the numeric origin and the localhost origin of the same
    // TLS server.
    for (const std::string& origin : {tls.origin(), tls.localhost_origin()}) {
      const auto outcome = get(origin + "/");
      // A refused certificate shows up as a SendFailure, so reaching the server means getting any
      // Response.
      EXPECT_EQ(std::holds_alternative<http::Response>(outcome), c.reached) << origin;
    }
  }
}

}  // namespace
}  // namespace mivon
