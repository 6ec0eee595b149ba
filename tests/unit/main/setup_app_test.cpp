#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "base/read_file.h"

#include "frame/frame_file.h"
#include "frame/saved_frame.h"
#include "http/client.h"
#include "main/dispatch_command.h"
#include "main/run_events.h"
#include "main/setup_app.h"
#include "state/desktop.h"
#include "support/loopback_servers.h"
#include "support/memory_shell.h"
#include "support/scratch_folder.h"
#include "windows/app_windows.h"
#include "workspace/settings_file.h"

namespace mivon {
namespace {

using testing::MemoryShell;

constexpr char cloud[] = "https://app.mivon.example";

// Set-up checks a saved current server, and the addresses here are nobody's: every request of the
// shell goes to a proxy at a closed loopback port and fails at once, so that none leaves the machine.
// The check runs on one of the shell's workers, which nothing joins when a test ends: it is waited
// for, as a check still starting the TLS library while the test program exits brings the exit down.
class OfflineShell {
 public:
  explicit OfflineShell(const std::filesystem::path& data) : shell_(MemoryShell::create(data)) {
    shell_->memory_proxies().set_answer("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  }
  OfflineShell(const OfflineShell&) = delete;
  OfflineShell& operator=(const OfflineShell&) = delete;
  ~OfflineShell() { shell_->virtual_runtime().wait_idle(); }

  MemoryShell* operator->() const { return shell_.get(); }

 private:
  std::shared_ptr<MemoryShell> shell_;
};

// A data folder of its own in `scratch`, holding a workspaces.json of these bytes.
std::filesystem::path data_with_list(const testing::ScratchFolder& scratch, const std::string& bytes) {
  const auto dir = scratch.path() / "app.mivon.desktop";
  std::filesystem::create_directories(dir);
  testing::write_bytes(dir / "workspaces.json", bytes);
  return dir;
}

class SetUp : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return folder.path() / "app.mivon.desktop"; }
  std::filesystem::path workspaces_file() const { return data() / "workspaces.json"; }
  std::filesystem::path window_file() const { return data() / "window.json"; }

  void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    testing::write_bytes(file, bytes);
  }

  std::vector<std::string> granted() const {
    std::vector<std::string> origins;
    for (const auto& capability : shell->capabilities()) origins.push_back(capability.remote_urls.at(0));
    return origins;
  }

  Settings settings() const { return app.state<Desktop>()->settings.copy(); }

  testing::ScratchFolder folder;
  OfflineShell shell{data()};
  platform::App app = shell->app();
};

TEST_F(SetUp, FirstStartMakesTheCloudCurrentInMemoryAndShowsTheStartPage) {
  ASSERT_TRUE(setup_app(app).ok());

  EXPECT_EQ(settings(), (Settings{cloud, {{cloud, "Mivon cloud"}}}));
  EXPECT_EQ(granted(), std::vector<std::string>{cloud});
  EXPECT_EQ(get_start_page_url(*app.state<Desktop>())->href(), "app://localhost/index.html");
  EXPECT_EQ(app.state<SavedFrame>()->frame.copy(), std::nullopt);
  EXPECT_EQ(app.state<SavedFrame>()->frame_file, window_file());

  const auto main = shell->memory_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(std::get<platform::LocalPath>(main->spec().address).path, "index.html");
  EXPECT_TRUE(main->state().visible);
  EXPECT_EQ(main->state().size, (platform::PhysicalSize{1280, 820}));
  // Set-up writes nothing and does not even create the data folder.
  EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(SetUp, SavedListDecidesTheCurrentWorkspace) {
  const std::string docs = "https://docs.example.com";
  const struct {
    const char* name;
    std::string file;
    Settings expected;
  } cases[] = {
      {"current among the recent entries",
       R"({"current": "https://docs.example.com", "recent": [["https://docs.example.com", "Docs"]]})",
       {docs, {{docs, "Docs"}}}},
      {"current missing from the recent entries",
       R"({"current": "https://gone.example.com", "recent": [["https://docs.example.com", "Docs"]]})",
       {cloud, {{cloud, "Mivon cloud"}, {docs, "Docs"}}}},
      {"the cloud among them moves to the front",
       R"({"current": null, "recent": [["https://docs.example.com", "Docs"], ["https://app.mivon.example", "Old name"]]})",
       {cloud, {{cloud, "Mivon cloud"}, {docs, "Docs"}}}},
      {"not JSON", "{nope", {cloud, {{cloud, "Mivon cloud"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const auto dir = data_with_list(scratch, c.file);
    const OfflineShell fresh{dir};
    ASSERT_TRUE(setup_app(fresh->app()).ok());
    EXPECT_EQ(fresh->app().state<Desktop>()->settings.copy(), c.expected);
    ASSERT_EQ(fresh->capabilities().size(), 1u);
    EXPECT_EQ(fresh->capabilities()[0].remote_urls, std::vector<std::string>{*c.expected.current});
    // The file stays as it was until the next saved change.
    EXPECT_EQ(testing::read_bytes(dir / "workspaces.json"), c.file);
  }
}

TEST_F(SetUp, AHandEditedCurrentAddressThatIsNoOriginDoesNotStopTheStart) {
  // The current entry stays current (the start page opens it through the server check), but it
  // is not granted anything: the permission layer would refuse it and end the start.
  for (const char* current : {"https://docs.example.com/", "HTTPS://docs.example.com",
                              "docs.example.com", "null", "ftp://docs.example.com", ""}) {
    SCOPED_TRACE(current);
    testing::ScratchFolder scratch;
    const auto dir = scratch.path() / "app.mivon.desktop";
    std::filesystem::create_directories(dir);
    const std::string file = std::string(R"({"current": ")") + current + R"(", "recent": [[")" +
                             current + R"(", "Docs"]]})";
    testing::write_bytes(dir / "workspaces.json", file);
    const OfflineShell fresh{dir};
    const auto started = setup_app(fresh->app());
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(fresh->app().state<Desktop>()->settings.copy(), (Settings{current, {{current, "Docs"}}}));
    EXPECT_TRUE(fresh->capabilities().empty());
    EXPECT_TRUE(fresh->memory_window("main")->state().visible);
  }
}

TEST_F(SetUp, SavedFrameIsRestoredBeforeTheWindowIsShown) {
  write(window_file(), R"({"x": 100, "y": 50.5, "width": 1000, "height": 700, "maximized": true})");
  ASSERT_TRUE(setup_app(app).ok());
  EXPECT_EQ(app.state<SavedFrame>()->frame.copy(), (Frame{100, 50.5, 1000, 700, true}));
  const auto state = shell->memory_window("main")->state();
  EXPECT_EQ(state.size, (platform::PhysicalSize{1000, 700}));
  EXPECT_TRUE(state.maximized);
  // Shown last, already in place.
  EXPECT_EQ(state.calls.back(), "show");
  EXPECT_NE(std::find(state.calls.begin(), state.calls.end(), "set_size"), state.calls.end());
}

// What may lie where the state files should be: none of it may hold up the start, fill the memory
// or count as a saved list or frame, even when its bytes would.
TEST_F(SetUp, StateFilesThatAreNoPlainFilesOrTooLongGiveTheDefaults) {
  const std::string saved_list =
      R"({"current": "https://docs.example.com", "recent": [["https://docs.example.com", "Docs"]]})";
  const std::string saved_frame = R"({"x": 100, "y": 50, "width": 1000, "height": 700, "maximized": true})";
  // Valid JSON, padded with white space to one byte over the limit.
  const auto padded = [](const std::string& json) {
    return json + std::string(max_state_file_bytes + 1 - json.size(), ' ');
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&, const std::string&)> place;
  } cases[] = {
      {"a pipe no one writes to",
       [](const auto& file, const auto&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to an endless device",
       [](const auto& file, const auto&) { std::filesystem::create_symlink("/dev/zero", file); }},
      {"a folder", [](const auto& file, const auto&) { std::filesystem::create_directory(file); }},
      {"a file over the limit",
       [&](const auto& file, const auto& json) { testing::write_bytes(file, padded(json)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const auto dir = scratch.path() / "app.mivon.desktop";
    std::filesystem::create_directories(dir);
    c.place(dir / "workspaces.json", saved_list);
    c.place(dir / "window.json", saved_frame);
    const OfflineShell fresh{dir};
    ASSERT_TRUE(setup_app(fresh->app()).ok());
    EXPECT_EQ(fresh->app().state<Desktop>()->settings.copy(), (Settings{cloud, {{cloud, "Mivon cloud"}}}));
    EXPECT_EQ(fresh->app().state<SavedFrame>()->frame.copy(), std::nullopt);
    EXPECT_TRUE(fresh->memory_window("main")->state().visible);
  }

  // At the limit, both are still read.
  testing::ScratchFolder scratch;
  const auto dir = scratch.path() / "app.mivon.desktop";
  std::filesystem::create_directories(dir);
  testing::write_bytes(dir / "workspaces.json", padded(saved_list).substr(0, max_state_file_bytes));
  testing::write_bytes(dir / "window.json", padded(saved_frame).substr(0, max_state_file_bytes));
  const OfflineShell fresh{dir};
  ASSERT_TRUE(setup_app(fresh->app()).ok());
  EXPECT_EQ(fresh->app().state<Desktop>()->settings.copy().current, "https://docs.example.com");
  EXPECT_EQ(fresh->app().state<SavedFrame>()->frame.copy(), (Frame{100, 50, 1000, 700, true}));
}

// One start of the program on `data` with its shell's requests going direct, so that they reach
// servers on loopback: set-up, then the start page's calls of open_workspace.
class DirectRun {
 public:
  explicit DirectRun(const std::filesystem::path& data) : shell_(MemoryShell::create(data)) {
    shell_->hooks.command_handler = dispatch_command;
    const auto started = setup_app(shell_->app());
    EXPECT_TRUE(started.ok()) << started.error();
  }
  DirectRun(const DirectRun&) = delete;
  DirectRun& operator=(const DirectRun&) = delete;
  ~DirectRun() { shell_->virtual_runtime().shutdown(); }

  MemoryShell::Answer open(const std::string& address) {
    const auto answer = shell_->invoke("main", "open_workspace",
                                       json::Value{{"address", address}, {"page", nullptr}});
    shell_->virtual_runtime().wait_idle();
    EXPECT_TRUE(answer->answered);
    return *answer;
  }
  Settings settings() const { return shell_->app().state<Desktop>()->settings.copy(); }

 private:
  std::shared_ptr<MemoryShell> shell_;
};

void serve_name(testing::LoopbackServer& server, const std::string& name) {
  server.server().Get("/api/auth/config", [name](const httplib::Request&, httplib::Response& res) {
    res.set_content(json::write_compact(json::Value{{"workspaceName", name}}), "application/json");
  });
  server.start();
}

// A server's answer may run to the check's whole mebibyte, and so may the name in it. Saved as it
// came, the list outgrew what the next start reads: that start found no list, and its first save
// wrote the empty one over every other server.
TEST_F(SetUp, AServerNamedWithAMebibyteLeavesTheOtherSavedServersInPlace) {
  ASSERT_TRUE(http::initialize().ok());
  const testing::NoProxyFromEnvironment no_proxy;
  testing::LoopbackServer docs;
  serve_name(docs, "Docs");
  // Four-byte characters filling the answer to the byte: a cut between bytes would split one.
  const std::string prefix = "Team";
  const std::string face = "\xF0\x9F\x98\x80";
  std::string huge = prefix;
  while (huge.size() + face.size() <= max_state_file_bytes - 20) huge += face;
  testing::LoopbackServer big;
  serve_name(big, huge);
  ASSERT_EQ(json::write_compact(json::Value{{"workspaceName", huge}}).size(), max_state_file_bytes);

  const Workspace saved_docs{docs.origin(), "Docs"};
  const Workspace team{"https://team.example.com", "Team"};
  const Workspace old{"https://old.example.com", "Old"};
  write(workspaces_file(), write_settings(Settings{docs.origin(), {saved_docs, team, old}}));

  // Cut after 256 characters; a failure shows the origins and the names' lengths, not the names.
  std::string kept_name = prefix;
  while (kept_name.size() < prefix.size() + (256 - prefix.size()) * face.size()) kept_name += face;
  const auto summary = [](const Settings& settings) {
    std::vector<std::string> entries{settings.current.value_or("(none)")};
    for (const Workspace& w : settings.recent) entries.push_back(w.origin + " " + std::to_string(w.name.size()));
    return entries;
  };
  {
    DirectRun first(data());
    const auto answer = first.open(big.host());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value["name"] == kept_name) << answer.value["name"].get<std::string>().size();
  }
  EXPECT_LE(std::filesystem::file_size(workspaces_file()), max_state_file_bytes);
  const Settings after_first{big.origin(), {{big.origin(), kept_name}, saved_docs, team, old}};
  const Settings read = load_settings(workspaces_file());
  EXPECT_EQ(summary(read), summary(after_first));
  EXPECT_TRUE(read == after_first);

  // The next start finds them all, and its first save keeps them.
  DirectRun second(data());
  EXPECT_EQ(summary(second.settings()), summary(after_first));
  ASSERT_TRUE(second.open(docs.host()).ok);
  EXPECT_EQ(summary(load_settings(workspaces_file())),
            summary(Settings{docs.origin(), {saved_docs, {big.origin(), kept_name}, team, old}}));
}

// A saved list that set-up cannot read is left alone by the start, and the first save moves it
// beside instead of dropping it, so that the servers in it can still be recovered.
TEST_F(SetUp, AListThatCannotBeReadIsKeptBesideAtTheFirstSave) {
  ASSERT_TRUE(http::initialize().ok());
  const testing::NoProxyFromEnvironment no_proxy;
  testing::LoopbackServer docs;
  serve_name(docs, "Docs");
  const std::string saved = write_settings(Settings{
      "https://team.example.com", {{"https://team.example.com", "Team"}, {"https://old.example.com", "Old"}}});
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut short", saved.substr(0, saved.size() / 2)},
      {"grown past the limit", saved + std::string(max_state_file_bytes, '\n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const auto dir = data_with_list(scratch, c.bytes);

    DirectRun run(dir);
    EXPECT_EQ(run.settings(), (Settings{cloud, {{cloud, "Mivon cloud"}}}));
    EXPECT_TRUE(testing::read_bytes(dir / "workspaces.json") == c.bytes);
    ASSERT_TRUE(run.open(docs.host()).ok);
    EXPECT_EQ(load_settings(dir / "workspaces.json"),
              (Settings{docs.origin(), {{docs.origin(), "Docs"}, {cloud, "Mivon cloud"}}}));
    EXPECT_TRUE(testing::read_bytes(dir / "workspaces.json.unreadable") == c.bytes);
  }
}

TEST_F(SetUp, FailuresThatEndTheStart) {
  for (const char* operation : {"app_data_dir", "add_capability", "build_window", "show"}) {
    SCOPED_TRACE(operation);
    const OfflineShell fresh{data()};
    fresh->fail(operation, "", std::string(operation) + " failed");
    const auto result = setup_app(fresh->app());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::string(operation) + " failed");
  }
}

class Events : public SetUp {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup_app(app).ok());
    main = shell->window("main");
    main_state = shell->memory_window("main");
  }
  void send(const platform::Window& window, platform::WindowEvent::Kind kind) {
    platform::WindowEvent event;
    event.kind = kind;
    handle_window_event(window, event);
    last_close = event.close;
  }
  platform::Window main;
  std::shared_ptr<testing::MemoryWindow> main_state;
  platform::CloseRequest last_close;
};

TEST_F(Events, ClosingTheMainWindowHidesItAndWritesItsFrame) {
  main_state->change([](auto& s) { s.position = {40, 30}; s.size = {900, 600}; });
  send(main, platform::WindowEvent::Kind::close_requested);
  EXPECT_TRUE(last_close.prevented());
  EXPECT_FALSE(main_state->state().visible);
  EXPECT_EQ(testing::read_bytes(window_file()),
            "{\n  \"x\": 40.0,\n  \"y\": 30.0,\n  \"width\": 900.0,\n  \"height\": 600.0,\n"
            "  \"maximized\": false\n}");
}

TEST_F(Events, MovesAndResizesAreKeptInMemoryAndWrittenOnExit) {
  main_state->change([](auto& s) { s.position = {5, 6}; s.size = {700, 500}; });
  send(main, platform::WindowEvent::Kind::moved);
  EXPECT_FALSE(std::filesystem::exists(window_file()));
  main_state->change([](auto& s) { s.size = {800, 500}; });
  send(main, platform::WindowEvent::Kind::resized);

  for (const auto kind : {platform::RunEvent::Kind::exit_requested, platform::RunEvent::Kind::exit}) {
    std::filesystem::remove(window_file());
    handle_run_event(app, platform::RunEvent{kind});
    EXPECT_EQ(load_frame(window_file()), (Frame{5, 6, 800, 500, false}));
  }
}

TEST_F(Events, OnlyTheMainWindowIsHandled) {
  auto other = build_window(app, "window-1", *url::parse("https://docs.example.com/"));
  ASSERT_TRUE(other.ok());
  send(*other, platform::WindowEvent::Kind::close_requested);
  EXPECT_FALSE(last_close.prevented());
  EXPECT_FALSE(std::filesystem::exists(window_file()));

  // The label must be exactly "main".
  auto almost = build_window(app, "Main", *url::parse("https://docs.example.com/"));
  ASSERT_TRUE(almost.ok());
  send(*almost, platform::WindowEvent::Kind::close_requested);
  EXPECT_FALSE(last_close.prevented());
}

// A long day opens and closes many windows; what the program kept for each goes with it.
TEST_F(Events, AClosedWindowLeavesNothingBehindInTheSharedState) {
  auto other = build_window(app, "window-1", *url::parse("https://docs.example.com/"));
  ASSERT_TRUE(other.ok());
  const auto desktop = app.state<Desktop>();
  for (const std::string label : {"main", "window-1"}) {
    desktop->page_urls.with([&](auto& pages) { pages.insert_or_assign(label, *url::parse("https://docs.example.com/p/a")); });
    desktop->zoom_levels.with([&](auto& levels) { levels[label] = 1.2; });
    desktop->sent_back.with([&](auto& sent) { sent.insert_or_assign(label, SentBack{1, WayBack::chooser}); });
  }

  send(*other, platform::WindowEvent::Kind::destroyed);
  EXPECT_EQ(desktop->page_urls.copy().size(), 1u);
  EXPECT_TRUE(desktop->page_urls.copy().contains("main"));
  EXPECT_EQ(desktop->zoom_levels.copy(), (std::map<std::string, double>{{"main", 1.2}}));
  EXPECT_EQ(desktop->sent_back.copy(), (std::map<std::string, SentBack>{{"main", SentBack{1, WayBack::chooser}}}));
}

TEST_F(Events, ReopenAndSecondLaunchBringAWindowForward) {
  main_state->change([](auto& s) { s.visible = false; s.minimized = true; });
  handle_run_event(app, platform::RunEvent{platform::RunEvent::Kind::reopen, true});
  EXPECT_FALSE(main_state->state().visible);  // something is visible: nothing to do
  handle_run_event(app, platform::RunEvent{platform::RunEvent::Kind::reopen, false});
  EXPECT_TRUE(main_state->state().visible);
  EXPECT_FALSE(main_state->state().minimized);
  EXPECT_EQ(shell->focused(), "main");

  // A second launch raises the focused window, else the main window, and ignores its arguments.
  auto other = build_window(app, "window-1", *url::parse("https://docs.example.com/"));
  shell->focus("window-1");
  handle_second_instance(app, {"mivon-desktop", "mivon://open?url=https://x.example/p/a"}, "/");
  EXPECT_EQ(shell->focused(), "window-1");
  EXPECT_TRUE(shell->memory_opener().opened().empty());
  shell->focus(std::nullopt);
  main_state->change([](auto& s) { s.visible = false; });
  handle_second_instance(app, {}, "/");
  EXPECT_EQ(shell->focused(), "main");
  EXPECT_TRUE(main_state->state().visible);
}

}  // namespace
}  // namespace mivon
