// The start page's open_workspace command, run through the permission check and the dispatcher of
// the in-memory shell against real HTTP and HTTPS servers on loopback.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "base/locked.h"
#include "http/client.h"
#include "main/dispatch_command.h"
#include "state/desktop.h"
#include "support/file_size_limit.h"
#include "support/loopback_proxy.h"
#include "support/loopback_servers.h"
#include "support/memory_shell.h"
#include "support/sanitizers.h"
#include "windows/app_windows.h"
#include "workspace/settings_file.h"

namespace mivon {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::MemoryShell;
using testing::peak_memory_is_meaningful;
using testing::ScopedEnv;
using testing::ScratchFolder;

// Follows the typed host when a server answers but is not accepted: a status other than 200, no
// body, or a body that gives no single name.
constexpr char not_a_server[] =
    " doesn't look like a Mivon server. Check the address you use in your browser.";
constexpr char check_hint[] = "Check the address and your connection.";
// Replaces check_hint when the host ends with the configured mesh VPN DNS suffix.
constexpr char mesh_hint[] = "Make sure Tailscale is connected, then try again.";

// The program with the start page in its main window, and a workspaces.json of its own.
class Program {
 public:
  // With unwritable, file points into a folder that cannot be created; otherwise it lies in the
  // scratch folder's data folder, which the Program does not create.
  explicit Program(bool unwritable = false) {
    if (unwritable) {
      // The data folder's parent is a regular file, so the folder cannot be created.
      testing::write_bytes(scratch.path() / "blocker", "not a folder");
      // Creating data under a regular file fails with ENOTDIR, the error the first failing-save
      // case expects.
      file = scratch.path() / "blocker" / "data" / "workspaces.json";
    }
    desktop = std::make_shared<Desktop>(file, Settings{});
    app.manage(desktop);
    // Counts the answers of open_workspace as they are given, so that a test can see that none has
    // come yet without touching an answer that a task may be writing.
    shell->hooks.command_handler = [answered = answered](platform::CommandCall call) {
      if (call.name == "open_workspace") {
        // Only open_workspace's responder is wrapped. The count rises before the answer goes on to
        // the original responder, which the lambda holds by value.
        call.responder = platform::Responder(
            [answered, inner = call.responder](bool ok, const json::Value& value) {
              ++*answered;
              ok ? inner.resolve(value) : inner.reject(value);
            });
      }
      return dispatch_command(std::move(call));
    };
    EXPECT_TRUE(build_window(app, "main", platform::LocalPath{"index.html"}).ok());
  }

  // Calls the command as the start page does; the answer comes from the task.
  std::shared_ptr<MemoryShell::Answer> start(const json::Value& arguments) {
    // Returns at once. The Answer is filled in when the task ends, so a test can look at it while
    // the check is still waiting.
    return shell->invoke("main", "open_workspace", arguments);
  }
  MemoryShell::Answer open(const platform::Payload& arguments) {
    const auto answer = shell->invoke("main", "open_workspace", arguments);
    // Lets the check and what follows it finish on the runtime, so an answer must be there.
    shell->virtual_runtime().wait_idle();
    EXPECT_TRUE(answer->answered);
    return *answer;
  }
  MemoryShell::Answer open_address(const std::string& address) {
    return open(json::Value{{"address", address}});
  }

  std::vector<std::string> navigations() const {
    std::vector<std::string> hrefs;
    // Every URL the main window was sent to, in order.
    for (const url::Url& address : shell->memory_window("main")->state().navigations) {
      hrefs.push_back(address.href());
    }
    // A workspace chosen on the start page opens on the user's behalf: its page may hand a page
    // on to the browser.
    EXPECT_EQ(shell->memory_window("main")->state().for_user, hrefs);
    return hrefs;
  }
  std::vector<std::string> granted() const {
    std::vector<std::string> identifiers;
    for (const acl::Capability& capability : shell->capabilities()) {
      identifiers.push_back(capability.identifier);
    }
    return identifiers;
  }
  // A refused or stopped open must leave workspaces.json unwritten when none existed.
  bool saved() const { return std::filesystem::exists(file); }
  // The start page's listing, through the same dispatcher.
  json::Value listing() const {
    const auto answer = shell->invoke("main", "workspaces", json::Value::object());
    EXPECT_TRUE(answer->answered && answer->ok);
    return answer->value;
  }

  ScratchFolder scratch;
  std::filesystem::path file = scratch.path() / "data" / "workspaces.json";
  // The shell gets the folder that holds file.
  std::shared_ptr<MemoryShell> shell = MemoryShell::create(scratch.path() / "data");
  platform::App app = shell->app();
  std::shared_ptr<Desktop> desktop;
  // Shared with the handler and each wrapped responder; a responder may run on a task's thread, so
  // the count is atomic.
  std::shared_ptr<std::atomic<int>> answered = std::make_shared<std::atomic<int>>(0);
};

std::string workspace_json(const std::string& origin, const std::string& name) {
  return json::write_compact(json::Value{{"origin", origin}, {"name", name}});
}

void serve_name(LoopbackServer& server, const std::string& name) {
  // Answers the name check at /api/auth/config with the given workspaceName.
  server.server().Get("/api/auth/config", [name](const httplib::Request&, httplib::Response& res) {
    res.set_content(json::write_compact(json::Value{{"workspaceName", name}}), "application/json");
  });
}

void serve_redirect(LoopbackServer& server, const std::string& target) {
  server.server().Get("/api/auth/config", [target](const httplib::Request&, httplib::Response& res) {
    // Sends every name check on to target, which may be relative, as the redirect-loop case uses.
    res.set_redirect(target);
  });
}

class OpenWorkspace : public ::testing::Test {
 protected:
  // The HTTP client must be set up before any check.
  void SetUp() override { ASSERT_TRUE(http::initialize().ok()); }

  // The test authority, made on first use; SSL_CERT_FILE names it for the rest of the test.
  const testing::TestCertificates& tls() {
    // Made only once per test, so every https server in it shares one authority.
    if (!certificates) {
      certificates = testing::make_test_certificates(scratch.path(), "test");
      bundle.emplace("SSL_CERT_FILE", certificates->authority.string());
    }
    return *certificates;
  }

  testing::NoProxyFromEnvironment no_proxy;
  ScratchFolder scratch;
  std::optional<testing::TestCertificates> certificates;
  std::optional<ScopedEnv> bundle;
};

TEST_F(OpenWorkspace, AcceptsAServerThatAnswersItsNameAndOpensIt) {
  const struct {
    const char* name;
    bool https;
    int status;
    std::string body;
    std::optional<std::string> accepted_name;  // none: refused
  } cases[] = {
      {"a name", false, 200, R"({"workspaceName":"Docs"})", "Docs"},
      {"a name over https", true, 200, R"({"workspaceName":"Docs"})", "Docs"},
      {"an empty name", false, 200, R"({"workspaceName":""})", ""},
      {"extra keys", true, 200, R"({"authProviders":["password"],"workspaceName":"Docs","x":{}})", "Docs"},
      {"a repeated name", false, 200, R"({"workspaceName":"Docs","workspaceName":"Docs"})", std::nullopt},
      {"401", false, 401, R"({"workspaceName":"Docs"})", std::nullopt},
      {"404", true, 404, R"({"workspaceName":"Docs"})", std::nullopt},
      {"500", false, 500, R"({"workspaceName":"Docs"})", std::nullopt},
      {"204", false, 204, "", std::nullopt},
      {"a web page", false, 200, "<!doctype html><title>Docs</title>", std::nullopt},
  };
  // A server is accepted only with status 200 and a body giving a name, even an empty one. Every
  // other status is refused even with a valid body, as are a repeated name, a 204 with no body and
  // an HTML page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LoopbackServer> server =
        c.https ? std::make_unique<LoopbackServer>(tls()) : std::make_unique<LoopbackServer>();
    // Locked because the handler runs on the server's thread while the test reads the value
    // afterwards.
    Locked<std::string> user_agent;
    server->server().Get("/api/auth/config", [&](const httplib::Request& req, httplib::Response& res) {
      user_agent.with([&](std::string& value) { value = req.get_header_value("User-Agent"); });
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, "application/json");
    });
    server->start();
    Program program;
    // The version goes into the User-Agent header checked below.
    program.shell->configuration().version = "9.8.7";

    // Typed the way a user would: https has to be asked for on a loopback address.
    const std::string origin = c.https ? server->localhost_origin() : server->origin();
    const std::string host = c.https ? "localhost:" + std::to_string(server->port()) : server->host();
    // Both typings carry extras that must vanish: the http case has a leading space and a trailing
    // slash, the https case a path and a trailing space.
    const auto answer = program.open_address(c.https ? origin + "/some/page " : " " + host + "/");

    EXPECT_EQ(user_agent.copy(), "MivonDesktop/9.8.7");
    if (c.accepted_name) {
      ASSERT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(json::write_compact(answer.value), workspace_json(origin, *c.accepted_name));
      // The file holds exactly a list with this one workspace, made current; there is one
      // capability for the origin and one navigation to its root.
      EXPECT_EQ(testing::read_bytes(program.file),
                write_settings(Settings{origin, {Workspace{origin, *c.accepted_name}}}));
      EXPECT_EQ(program.granted(), std::vector<std::string>{"workspace-" + origin});
      EXPECT_EQ(program.navigations(), std::vector<std::string>{origin + "/"});
    } else {
      EXPECT_FALSE(answer.ok);
      // The message names the host as typed, without scheme, path or spaces.
      EXPECT_EQ(answer.value, host + not_a_server);
      EXPECT_FALSE(program.saved());
      EXPECT_TRUE(program.granted().empty());
      EXPECT_TRUE(program.navigations().empty());
    }
  }
}

// The whole answer would otherwise be held in memory; the check stops reading past 1 MiB.
TEST_F(OpenWorkspace, AnAnswerOfTwoMebibytesIsRefusedWithoutBeingHeld) {
  // 2 << 20 is 2097152 bytes, twice what the check reads.
  constexpr std::size_t total = std::size_t{2} << 20;
  LoopbackServer big;
  big.server().Get("/api/auth/config", [](const httplib::Request&, httplib::Response& res) {
    // A valid answer, {"workspaceName":"aaa…"}, made in small pieces so that the server itself
    // holds little of it.
    res.set_content_provider(total, "application/json",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               static constexpr std::string_view head = R"({"workspaceName":")";
                               // Chunks are at most 64 KiB of 'a', with each byte placed by its
                               // offset in the whole body. The first 18 bytes form the head, byte
                               // total - 2 closes the string and byte total - 1 closes the object.
                               std::string chunk(std::min<std::size_t>(length, 64 << 10), 'a');
                               for (std::size_t i = 0; i < chunk.size(); ++i) {
                                 const std::size_t at = offset + i;
                                 if (at < head.size()) chunk[i] = head[at];
                                 if (at == total - 2) chunk[i] = '"';
                                 if (at == total - 1) chunk[i] = '}';
                               }
                               // The sink's result is returned, so a write that fails ends the
                               // provider.
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  big.start();
  LoopbackServer absent;
  absent.server().Get("/api/auth/config", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
  });
  absent.start();

  Program program;
  // The first check brings in what the libraries set up once.
  EXPECT_EQ(program.open_address(absent.host()).value, absent.host() + not_a_server);

  // VmHWM is the process's peak resident size. Resetting it just before the check makes after -
  // before the growth this one check caused.
  testing::reset_peak_memory();
  const std::int64_t before = testing::status_kib("VmHWM");
  const auto answer = program.open_address(big.host());
  const std::int64_t after = testing::status_kib("VmHWM");
  std::cout << "peak resident size " << before << " KiB before, " << after
            << " KiB after a 2 MiB answer\n";

  // Refused even though the body is valid JSON, because it is over the limit.
  ASSERT_FALSE(answer.ok) << "the answer was taken";
  EXPECT_EQ(answer.value, big.host() + not_a_server);
  EXPECT_FALSE(program.saved());
  ASSERT_GT(before, 0);
  if (peak_memory_is_meaningful) {
    EXPECT_LT(after - before, 3 * 1024);
  }
}

TEST_F(OpenWorkspace, RedirectsAreRememberedWithTheOriginTheyEndAt) {
  LoopbackServer secure(tls());
  serve_name(secure, "Secure");
  secure.start();
  LoopbackServer elsewhere;
  serve_name(elsewhere, "Elsewhere");
  elsewhere.start();
  LoopbackServer missing;
  missing.server().Get("/api/auth/config", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
  });
  missing.start();

  const struct {
    const char* name;
    std::string target;  // where the typed server redirects the check
    bool with_page;  // a page of the typed host is asked for
    std::optional<std::string> origin;  // the workspace's; none: refused
    std::string name_in_answer;
  } cases[] = {
      {"http to https", secure.origin() + "/api/auth/config", false, secure.origin(), "Secure"},
      {"to another host", elsewhere.localhost_origin() + "/api/auth/config", false,
       elsewhere.localhost_origin(), "Elsewhere"},
      {"a page of the typed host", elsewhere.localhost_origin() + "/api/auth/config", true,
       elsewhere.localhost_origin(), "Elsewhere"},
      {"to a server that is none", missing.origin() + "/api/auth/config", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer typed;
    // The typed server only redirects; its own name is never read.
    serve_redirect(typed, c.target);
    typed.start();
    Program program;

    json::Value arguments{{"address", typed.host()}};
    if (c.with_page) arguments["page"] = typed.origin() + "/p/abc";
    const auto answer = program.open(arguments);

    if (c.origin) {
      ASSERT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(json::write_compact(answer.value), workspace_json(*c.origin, c.name_in_answer));
      // The listing's current workspace is the origin the check ended at, not the typed one.
      EXPECT_EQ(program.listing()["current"]["origin"], *c.origin);
      EXPECT_EQ(program.granted(), std::vector<std::string>{"workspace-" + *c.origin});
      // The typed host's page is no page of the server the check ended at.
      EXPECT_EQ(program.navigations(), std::vector<std::string>{*c.origin + "/"});
    } else {
      // Messages name the host that was typed, not the one the check ended at.
      EXPECT_EQ(answer.value, typed.host() + not_a_server);
    }
  }
}

TEST_F(OpenWorkspace, ServersThatCannotBeReachedNameTheTypedHostAndAHint) {
  const auto& trusted = tls();
  // A second authority that no server here uses.
  const auto other = testing::make_test_certificates(scratch.path(), "other");
  LoopbackServer secure(trusted);
  serve_name(secure, "Secure");
  secure.start();
  LoopbackServer loop;
  // A relative redirect to the same path, so the check keeps redirecting to itself until it gives
  // up.
  serve_redirect(loop, "/api/auth/config");
  loop.start();
  const std::string closed = std::to_string(testing::closed_port());
  const std::string secure_host = "localhost:" + std::to_string(secure.port());

  const struct {
    const char* name;
    std::string address;
    std::optional<std::string> bundle;
    std::string message;
  } cases[] = {
      {"a closed port", "127.0.0.1:" + closed,
       trusted.authority.string(), "Couldn't reach 127.0.0.1:" + closed + ". " + check_hint},
      {"a certificate of no trusted authority", "https://" + secure_host, std::nullopt,
       "Couldn't reach " + secure_host + ". " + check_hint},
      {"a certificate of another authority", "https://" + secure_host, other.authority.string(),
       "Couldn't reach " + secure_host + ". " + check_hint},
      {"a redirect loop", loop.host(), trusted.authority.string(),
       "Couldn't reach " + loop.host() + ". " + check_hint},
      // The suffix is compared with the host alone, not with the port after it.
      {"a mesh-VPN host", "node.mesh.localhost:" + closed, trusted.authority.string(),
       "Couldn't reach node.mesh.localhost:" + closed + ". " + mesh_hint},
      {"a host with the suffix inside", "node.mesh.localhost.localhost:" + closed,
       trusted.authority.string(),
       "Couldn't reach node.mesh.localhost.localhost:" + closed + ". " + check_hint},
  };
  // The https cases name the host without its scheme. The mesh hint comes only when the host ends
  // with ".mesh.localhost": node.mesh.localhost does, node.mesh.localhost.localhost does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's bundle is the test authority, the other authority, or std::nullopt for the case
    // with no trusted authority.
    const ScopedEnv env("SSL_CERT_FILE", c.bundle);
    Program program;
    program.shell->configuration().mesh_vpn_dns_suffix = ".mesh.localhost";
    const auto answer = program.open_address(c.address);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.message);
    EXPECT_FALSE(program.saved());
    EXPECT_TRUE(program.navigations().empty());
  }
}

// The check asks the desktop's resolver about its own address and goes where the answer says: a
// host that only the proxy knows opens, over http and through a CONNECT tunnel for https. A
// lookup that fails goes direct.
TEST_F(OpenWorkspace, TheCheckGoesThroughTheProxyTheDesktopNames) {
  // Certificates for docs.example.test, a name that only the proxy resolves to the loopback
  // servers.
  const auto proxied = testing::make_test_certificates(scratch.path(), "proxied", {"docs.example.test"});
  const ScopedEnv trust("SSL_CERT_FILE", proxied.authority.string());
  LoopbackServer plain;
  serve_name(plain, "Docs");
  plain.start();
  LoopbackServer secure(proxied);
  serve_name(secure, "Secure Docs");
  secure.start();
  // Maps ports 80 and 443 of docs.example.test to the two servers and records each request it
  // gets.
  testing::LoopbackProxy proxy({{"docs.example.test:80", plain.port()}, {"docs.example.test:443", secure.port()}});

  const struct {
    const char* name;
    std::string origin;
    Result<std::string> proxy;
    std::optional<std::string> accepted_name;  // none: the message below
    std::vector<std::string> through;          // what the proxy was asked
  } cases[] = {
      {"http", "http://docs.example.test", proxy.address(), "Docs",
       {"GET http://docs.example.test/api/auth/config"}},
      {"https", "https://docs.example.test", proxy.address(), "Secure Docs", {"CONNECT docs.example.test:443"}},
      {"direct", plain.origin(), std::string("direct://"), "Docs", {}},
      {"a failed lookup", plain.origin(), fail("no proxy auto-config helper"), "Docs", {}},
      {"a failed lookup for a host only the proxy knows", "http://docs.example.test",
       fail("no proxy auto-config helper"), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy lives across cases, so only the requests made after this point belong to this
    // case.
    const std::size_t before = proxy.requests().size();
    Program program;
    program.shell->memory_proxies().set_answer(c.proxy);
    const auto answer = program.open_address(c.origin);

    // The resolver is asked once, with the full URL of the name check.
    EXPECT_EQ(program.shell->memory_proxies().asked(), std::vector<std::string>{c.origin + "/api/auth/config"});
    const auto requests = proxy.requests();
    // Plain http goes to the proxy as a GET of the full URL; https opens a CONNECT tunnel, so the
    // proxy sees only host and port.
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
              c.through);
    if (c.accepted_name) {
      ASSERT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(json::write_compact(answer.value), workspace_json(c.origin, *c.accepted_name));
      EXPECT_EQ(program.navigations(), std::vector<std::string>{c.origin + "/"});
    } else {
      EXPECT_FALSE(answer.ok);
      // No port appears because the typed origin had none.
      EXPECT_EQ(answer.value, std::string("Couldn't reach docs.example.test. ") + check_hint);
      EXPECT_TRUE(program.navigations().empty());
    }
  }
}

// Takes the full ten seconds of the check's time limit.
TEST_F(OpenWorkspace, AServerThatNeverAnswersTakesTooLongWhileTheMainThreadServesOtherCalls) {
  testing::SilentListener silent;
  Program program;
  // start returns before any answer, and the handler's count shows none was given yet.
  const auto pending = program.start(json::Value{{"address", silent.host()}});
  EXPECT_EQ(program.answered->load(), 0);

  // The request is in the server's hands; meanwhile the start page's other calls are answered.
  for (int i = 0; i < 500 && !silent.has_connection(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(silent.has_connection());
  // The listing is answered while the check still waits, and it shows no current workspace.
  EXPECT_EQ(program.listing()["current"], nullptr);

  // Returns once the check hits its time limit.
  program.shell->virtual_runtime().wait_idle();
  ASSERT_TRUE(pending->answered);
  EXPECT_FALSE(pending->ok);
  EXPECT_EQ(pending->value, silent.host() + " took too long to answer. " + check_hint);
}

// Quitting joins the workers: a check waiting on a silent server ends with the shutdown instead
// of holding it (and the windows still on screen) for the rest of its time limit.
TEST_F(OpenWorkspace, AServerThatNeverAnswersDoesNotHoldTheShutdown) {
  testing::SilentListener silent;
  Program program;
  const auto pending = program.start(json::Value{{"address", silent.host()}});
  for (int i = 0; i < 500 && !silent.has_connection(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(silent.has_connection());

  // Shutting down the runtime ends the waiting check before its limit.
  program.shell->virtual_runtime().shutdown();
  ASSERT_TRUE(pending->answered);
  EXPECT_FALSE(pending->ok);
  // The answer is a failure, but not the time-out message, since the limit never passed.
  EXPECT_NE(pending->value, silent.host() + " took too long to answer. " + check_hint);
  EXPECT_TRUE(program.navigations().empty());
}

TEST_F(OpenWorkspace, OpensTheRequestedPageOnlyWhenItIsAPageOfTheServer) {
  LoopbackServer docs;
  serve_name(docs, "Docs");
  docs.start();
  const std::string front = docs.origin() + "/";

  const struct {
    const char* name;
    std::optional<json::Value> page;  // none: no member
    std::string navigation;
  } cases[] = {
      {"a page of the server", docs.origin() + "/p/abc?x=1#part", docs.origin() + "/p/abc?x=1#part"},
      {"the page path alone", docs.origin() + "/p/", docs.origin() + "/p/"},
      {"a page of another origin", docs.localhost_origin() + "/p/abc", front},
      {"a page of the same host over https", "https://" + docs.host() + "/p/abc", front},
      {"a relative page", "/p/abc", front},
      {"a path outside /p/", docs.origin() + "/docs/abc", front},
      {"/P/ in capitals", docs.origin() + "/P/abc", front},
      {"not an address", "http://[oops/p/abc", front},
      {"null", json::Value(nullptr), front},
      {"no page", std::nullopt, front},
  };
  // The page opens only when it is a URL of the server's exact origin whose path starts with the
  // lowercase /p/. Otherwise, or when it is null, missing or unparsable, the window opens the
  // origin's root.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    json::Value arguments{{"address", docs.host()}};
    if (c.page) arguments["page"] = *c.page;
    const auto answer = program.open(arguments);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(json::write_compact(answer.value), workspace_json(docs.origin(), "Docs"));
    EXPECT_EQ(program.navigations(), std::vector<std::string>{c.navigation});
  }
}

// A custom-scheme link handled while the server answers has already sent the user elsewhere.
TEST_F(OpenWorkspace, ALinkHandledDuringTheCheckKeepsItsNavigation) {
  Program program;
  LoopbackServer docs;
  docs.server().Get("/api/auth/config", [&](const httplib::Request&, httplib::Response& res) {
    // Bumps the desktop's navigation generation while the check is in flight, as a handled link
    // would.
    ++program.desktop->navigation_generation;
    res.set_content(R"({"workspaceName":"Docs"})", "application/json");
  });
  docs.start();

  const auto answer = program.open_address(docs.host());
  // The answer still names the server, but because the generation moved, nothing is saved, made
  // current, granted or navigated.
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(json::write_compact(answer.value), workspace_json(docs.origin(), "Docs"));
  EXPECT_FALSE(program.saved());
  EXPECT_EQ(program.listing()["current"], nullptr);
  EXPECT_TRUE(program.granted().empty());
  EXPECT_TRUE(program.navigations().empty());
}

// Saved, then granted, then navigated: each failure leaves what came before it and nothing after.
TEST_F(OpenWorkspace, AFailureToSaveGrantOrNavigateStopsWhatComesAfter) {
  LoopbackServer docs;
  serve_name(docs, "Docs");
  docs.start();
  const std::string origin = docs.origin();

  const struct {
    const char* name;
    bool unwritable;
    const char* operation;  // the shell operation that fails, if any
    std::string message;
    bool saved;
    bool granted;
  } cases[] = {
      {"the file cannot be written", true, nullptr,
       "Couldn't save this workspace: " + std::error_code(ENOTDIR, std::generic_category()).message(),
       false, false},
      {"the grant is refused", false, "add_capability", "the shell refused", true, false},
      {"the window cannot go there", false, "navigate", "the shell refused", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.unwritable);
    // The shell operation named here fails with "the shell refused", which becomes the answer's
    // message.
    if (c.operation != nullptr) program.shell->fail(c.operation, {}, "the shell refused");

    const auto answer = program.open_address(docs.host());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.message);
    EXPECT_EQ(program.saved(), c.saved);
    EXPECT_EQ(program.granted().empty(), !c.granted);
    // The window stays on the start page; the listing shows the workspace as current all the same.
    EXPECT_TRUE(program.navigations().empty());
    EXPECT_EQ(json::write_compact(program.listing()["current"]), workspace_json(origin, "Docs"));
  }
}

// Opening the saved current server saves a list that is already on disk: a profile folder that
// takes no writes (read-only, or on a full disk) opens it all the same, while a server that
// would change the list still fails to save.
TEST_F(OpenWorkspace, ASavedServerOpensFromAProfileFolderThatTakesNoWrites) {
  LoopbackServer docs;
  serve_name(docs, "Docs");
  docs.start();
  LoopbackServer other;
  serve_name(other, "Other");
  other.start();
  // Saved with docs current and a second workspace, so opening docs again changes nothing in the
  // list.
  const Settings saved{docs.origin(), {{docs.origin(), "Docs"}, {"https://old.example.com", "Old"}}};

  const struct {
    const char* name;
    std::function<std::shared_ptr<void>(const std::filesystem::path& folder)> restrict;
    int error;
  } cases[] = {
      {"a full disk",
       [](const auto&) { return std::make_shared<testing::FileSizeLimit>(0); }, EFBIG},
      {"a read-only folder",
       [](const auto& folder) {
         // Owner read and execute only, so nothing can be created in the folder; this case returns
         // no object to hold.
         std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
         return std::shared_ptr<void>();
       },
       EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == EACCES && ::geteuid() == 0) {
      std::cout << "skipped " << c.name << ": root writes into read-only folders\n";
      continue;
    }
    Program program;
    std::filesystem::create_directories(program.file.parent_path());
    // The file and the in-memory settings both hold saved, so opening docs needs no change to
    // either.
    testing::write_bytes(program.file, write_settings(saved));
    program.desktop->settings.with([&](Settings& settings) { settings = saved; });

    MemoryShell::Answer opened, changed;
    {
      // The restriction lives until the end of this block, so both opens run under it.
      const auto restriction = c.restrict(program.file.parent_path());
      opened = program.open_address(docs.host());
      changed = program.open_address(other.host());
    }
    // Owner access is given back only after both opens, before the file is read below.
    std::filesystem::permissions(program.file.parent_path(), std::filesystem::perms::owner_all);

    ASSERT_TRUE(opened.ok) << opened.value;
    EXPECT_EQ(json::write_compact(opened.value), workspace_json(docs.origin(), "Docs"));
    EXPECT_EQ(program.granted(), std::vector<std::string>{"workspace-" + docs.origin()});
    EXPECT_EQ(program.navigations(), std::vector<std::string>{docs.origin() + "/"});
    // Opening other would add it to the list and so must write; it fails with the restriction's
    // error, and the file keeps its saved bytes.
    EXPECT_FALSE(changed.ok);
    EXPECT_EQ(changed.value, "Couldn't save this workspace: " +
                                 std::error_code(c.error, std::generic_category()).message());
    EXPECT_EQ(testing::read_bytes(program.file), write_settings(saved));
  }
}

TEST_F(OpenWorkspace, ArgumentsAndAddressesAreCheckedBeforeAnythingIsSent) {
  std::atomic<int> requests{0};
  LoopbackServer docs;
  // Counts every request to any path, so any check that was sent shows up.
  docs.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(R"({"workspaceName":"Docs"})", "application/json");
  });
  docs.start();
  // The text of the dispatcher's refusal of an argument.
  const auto invalid = [](const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `open_workspace`: " + reason;
  };

  const struct {
    const char* name;
    platform::Payload payload;
    std::string message;
  } cases[] = {
      {"no address", json::Value{{"page", nullptr}},
       invalid("address", "command open_workspace missing required key address")},
      {"a number for the address", json::Value{{"address", 3}},
       invalid("address", "invalid type: integer `3`, expected a string")},
      {"a number for the page", json::Value{{"address", docs.host()}, {"page", 3}},
       invalid("page", "invalid type: integer `3`, expected a string")},
      {"an object for the page", json::Value{{"address", docs.host()}, {"page", json::Value::object()}},
       invalid("page", "invalid type: map, expected a string")},
      {"bytes", platform::BytesPayload{"address"},
       invalid("address",
               "command open_workspace expected a value for key address but the IPC call used a "
               "bytes payload")},
      {"an empty address", json::Value{{"address", " / "}},
       "Enter the address you open Mivon at, like wiki.example.org."},
      {"no web address", json::Value{{"address", "ftp://files.example.com/ "}},
       "\u201c" "ftp://files.example.com\u201d isn't a web address. Try something like "
       "wiki.example.org."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    // Makes the example host in the address messages wiki.example.org.
    program.shell->configuration().example_host = "wiki.example.org";
    const auto answer = program.open(c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.message);
  }
  // No case sends a request: bad arguments and addresses are refused before any check.
  EXPECT_EQ(requests.load(), 0);
}

}  // namespace
}  // namespace mivon
