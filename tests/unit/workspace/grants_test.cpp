/*
 * Tests allow_workspace_ipc, which records an origin in the Desktop's allowed_origins. It then
 * asks the shell for one capability that lets pages of that origin, and the app's local pages, use
 * the workspace commands in any window. The fixture builds the main window on the in-memory shell
 * with the real dispatcher. So badge_from shows the shell's permission check and, for allowed
 * calls, the command's effect.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "main/dispatch_command.h"
#include "state/desktop.h"
#include "support/memory_shell.h"
#include "windows/app_windows.h"
#include "workspace/grants.h"

namespace mivon {
namespace {

using testing::MemoryShell;

class Grants : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(desktop);
    // The real dispatcher, so that a permitted set_unread_count actually reaches the badge checked
    // at the end.
    shell->hooks.command_handler = dispatch_command;
    ASSERT_TRUE(build_window(app, "main", platform::LocalPath{"index.html"}).ok());
  }

  std::set<std::string> allowed() const { return desktop->allowed_origins.copy(); }

  // set_unread_count from a page of `origin` in the main window: success or the shell's refusal.
  std::string badge_from(std::variant<acl::LocalOrigin, std::string> origin) {
    // The last argument is the origin the call seems to come from: LocalOrigin for the app's own
    // pages, a string for a remote page.
    const auto answer =
        shell->invoke("main", "set_unread_count", *json::read(R"({"count": 2})"), std::move(origin));
    if (!answer->answered) return "unanswered";
    // A refusal's value is the shell's message, compared as text by the tests.
    return answer->ok ? "ok" : answer->value.get<std::string>();
  }

  std::shared_ptr<MemoryShell> shell = MemoryShell::create();
  platform::App app = shell->app();
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>("/nonexistent/workspaces.json", Settings{});
};

TEST_F(Grants, OneCapabilityPerOrigin) {
  ASSERT_TRUE(allow_workspace_ipc(app, "https://docs.example.com").ok());
  // Asking again for the same origin succeeds without adding a second capability.
  ASSERT_TRUE(allow_workspace_ipc(app, "https://docs.example.com").ok());
  const auto capabilities = shell->capabilities();
  ASSERT_EQ(capabilities.size(), 1U);
  const acl::Capability& capability = capabilities[0];
  // The identifier is "workspace-" plus the origin, so the http origin below gets an identifier of
  // its own.
  EXPECT_EQ(capability.identifier, "workspace-https://docs.example.com");
  EXPECT_EQ(capability.description, "");
  EXPECT_EQ(capability.remote_urls, std::vector<std::string>{"https://docs.example.com"});
  EXPECT_TRUE(capability.local);
  EXPECT_EQ(capability.windows, std::vector<std::string>{"*"});
  EXPECT_TRUE(capability.webviews.empty());
  EXPECT_EQ(capability.permissions,
            (std::vector<std::string>{"core:event:allow-listen", "core:event:allow-unlisten",
                                      "allow-switch-workspace", "allow-start-sign-in",
                                      "allow-finish-sign-in", "allow-set-unread-count",
                                      "allow-reveal-download", "allow-open-html-page-link",
                                      "allow-restart-to-update"}));

  // The http origin of the same host is another origin.
  ASSERT_TRUE(allow_workspace_ipc(app, "http://docs.example.com").ok());
  EXPECT_EQ(shell->capabilities().size(), 2U);
  EXPECT_EQ(allowed(), (std::set<std::string>{"https://docs.example.com", "http://docs.example.com"}));
}

TEST_F(Grants, TwoThreadsAskingAtOnceAddOneCapability) {
  constexpr int origins = 20;
  for (int i = 0; i < origins; ++i) {
    const std::string origin = "https://w" + std::to_string(i) + ".example.com";
    // A latch of two releases both threads together, so both ask for the same origin at once.
    // Twenty rounds must still leave twenty capabilities with distinct identifiers.
    std::latch start(2);
    auto grant = [&] {
      start.arrive_and_wait();
      EXPECT_TRUE(allow_workspace_ipc(app, origin).ok());
    };
    std::thread first(grant);
    std::thread second(grant);
    first.join();
    second.join();
  }
  const auto capabilities = shell->capabilities();
  ASSERT_EQ(capabilities.size(), static_cast<std::size_t>(origins));
  std::set<std::string> identifiers;
  for (const auto& capability : capabilities) identifiers.insert(capability.identifier);
  EXPECT_EQ(identifiers.size(), capabilities.size());
}

TEST_F(Grants, ARefusedOriginStaysRecordedAndIsNotAskedAgain) {
  // Makes the shell's add_capability call fail with this message.
  shell->fail("add_capability", {}, "remote pattern refused");
  const auto refused = allow_workspace_ipc(app, "https://docs.example.com");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "remote pattern refused");
  // The origin is recorded even though its capability was refused.
  EXPECT_EQ(allowed(), std::set<std::string>{"https://docs.example.com"});

  // The shell would refuse again, so success shows that it was not asked.
  EXPECT_TRUE(allow_workspace_ipc(app, "https://docs.example.com").ok());
  EXPECT_TRUE(shell->capabilities().empty());
  // There is still no capability, so calls from that origin stay refused.
  EXPECT_EQ(badge_from(std::string("https://docs.example.com")),
            "Command set_unread_count not allowed by ACL");
}

TEST_F(Grants, AGrantCoversTheOriginAndTheLocalPagesOnly) {
  const std::string refused = "Command set_unread_count not allowed by ACL";
  // Before any grant, even local pages are refused.
  EXPECT_EQ(badge_from(acl::LocalOrigin{}), refused);
  EXPECT_EQ(badge_from(std::string("https://docs.example.com")), refused);

  ASSERT_TRUE(allow_workspace_ipc(app, "https://docs.example.com").ok());
  EXPECT_EQ(badge_from(acl::LocalOrigin{}), "ok");
  EXPECT_EQ(badge_from(std::string("https://docs.example.com")), "ok");
  // Scheme, host and port must all match the granted origin: another host, http, or port 8443 is
  // refused.
  EXPECT_EQ(badge_from(std::string("https://other.example.com")), refused);
  EXPECT_EQ(badge_from(std::string("http://docs.example.com")), refused);
  EXPECT_EQ(badge_from(std::string("https://docs.example.com:8443")), refused);
  // The two allowed calls each set the count to 2.
  EXPECT_EQ(shell->badge(), 2);
}

}  // namespace
}  // namespace mivon
