// GIO's default proxy resolver as the program asks it, each time in a process of its own started
// with the desktop's proxy settings (GNOME's, read through the settings' keyfile backend from a
// scratch configuration folder) or with the proxy environment variables; then the program's
// client going where the answer says, through a proxy on loopback.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/loopback_proxy.h"
#include "support/loopback_servers.h"
#include "support/scratch_folder.h"

namespace mivon {
namespace {

// What proxy_lookup printed: "proxy ..." and, when asked to fetch, "status ..." or "failure ...";
// then "exit ..." unless it ended well (a sanitizer's report ends it otherwise).
std::vector<std::string> look_up(const std::map<std::string, std::string>& env, const std::string& address,
                                 bool get) {
  std::string command = "env -i";
  for (const auto& [name, value] : env) command += " '" + name + "=" + value + "'";
  command += std::string(" '") + MIVON_PROXY_LOOKUP + "' '" + address + "'" + (get ? " --get" : "");
  std::vector<std::string> lines;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return lines;
  std::string line;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  if (const int status = ::pclose(out); status != 0) lines.push_back("exit " + std::to_string(status));
  return lines;
}

TEST(DesktopProxy, TheResolverDecidesAndTheClientFollows) {
  testing::NoProxyFromEnvironment no_proxy;
  testing::LoopbackServer server;
  server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  testing::LoopbackProxy proxy({{"docs.example.test:80", server.port()}});
  const std::string port = std::to_string(proxy.port());
  const std::string docs = "http://docs.example.test/api/auth/config";

  const std::string gnome_http = "[system/proxy]\nmode='manual'\n"
                                 "ignore-hosts=['localhost', '127.0.0.0/8', '*.internal.test']\n\n"
                                 "[system/proxy/http]\nhost='127.0.0.1'\nport=" + port + "\n";
  const std::string gnome_socks = "[system/proxy]\nmode='manual'\n\n"
                                  "[system/proxy/socks]\nhost='127.0.0.1'\nport=" + port + "\n";
  struct Case {
    std::string address;
    bool get;
    std::vector<std::string> printed;
    std::vector<std::string> through;  // what the proxy was asked
  };
  const struct {
    const char* name;
    std::string keyfile;
    std::map<std::string, std::string> env;
    std::vector<Case> cases;
  } scenarios[] = {
      {"GNOME, an http proxy",
       gnome_http,
       {{"XDG_CURRENT_DESKTOP", "GNOME"}},
       {{docs, true, {"proxy http://127.0.0.1:" + port, "status 200"}, {"GET " + docs}},
        {"http://wiki.internal.test/", false, {"proxy direct://"}, {}},
        {server.origin() + "/", true, {"proxy direct://", "status 200"}, {}}}},
      {"GNOME, a SOCKS proxy",
       gnome_socks,
       {{"XDG_CURRENT_DESKTOP", "GNOME"}},
       {{docs, true, {"proxy socks5://127.0.0.1:" + port, "status 200"}, {"SOCKS5 docs.example.test:80"}}}},
      {"no desktop settings, the environment's proxy",
       "",
       {{"http_proxy", proxy.address()}, {"no_proxy", "127.0.0.1,wiki.internal.test"}},
       {{docs, true, {"proxy http://127.0.0.1:" + port, "status 200"}, {"GET " + docs}},
        {"http://wiki.internal.test/", false, {"proxy direct://"}, {}},
        {server.origin() + "/", true, {"proxy direct://", "status 200"}, {}}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    const testing::ScratchFolder scratch;
    const auto settings = scratch.path() / "config" / "glib-2.0" / "settings";
    std::filesystem::create_directories(settings);
    if (!scenario.keyfile.empty()) testing::write_bytes(settings / "keyfile", scenario.keyfile);
    std::map<std::string, std::string> env = scenario.env;
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = scratch.path().string();
    env["XDG_CONFIG_HOME"] = (scratch.path() / "config").string();
    env["XDG_CACHE_HOME"] = (scratch.path() / "cache").string();
    env["GSETTINGS_BACKEND"] = "keyfile";
    // Never a bus of GLib's own making, which would outlive the test.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    env["DBUS_SESSION_BUS_ADDRESS"] = bus != nullptr ? bus : "disabled:";
    for (const char* sanitizer : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(sanitizer)) env[sanitizer] = value;
    }
    for (const Case& c : scenario.cases) {
      SCOPED_TRACE(c.address);
      const std::size_t before = proxy.requests().size();
      EXPECT_EQ(look_up(env, c.address, c.get), c.printed);
      const auto requests = proxy.requests();
      EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
                c.through);
    }
  }
}

}  // namespace
}  // namespace mivon
