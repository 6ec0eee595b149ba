// A page that calls every command with arguments of the wrong types, random payloads and bodies
// that are not JSON at all, through the same bridge the page's own script uses, against the whole
// program as it starts (its own set-up, its own saved files in scratch folders). Every call must
// be answered, the main thread must keep turning while the calls come in, and the saved files
// must stay as they were.
//
// Its own executable, since it needs the program's real set-up and state files, which the other
// integration tests replace with stand-ins.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <thread>
#include <utility>

#include "config/app_context.h"
#include "frame/frame.h"
#include "frame/frame_file.h"
#include "gtk/evaluate.h"
#include "gtk/run_application.h"
#include "http/client.h"
#include "main/program_hooks.h"
#include "main/setup_app.h"
#include "support/hostile_servers.h"
#include "support/loopback_servers.h"
#include "support/scratch_folder.h"
#include "windows/app_windows.h"
#include "workspace/settings_file.h"

namespace mivon {
namespace {

using namespace std::chrono_literals;

// The application under test: set by the setup hook on the main thread before the test thread
// starts, then read by each test's SetUp through get_main_window.
platform::App the_app;
std::string server_origin;
// XDG_DATA_HOME joined with the app identifier; main writes workspaces.json and the frame file
// here before start, and the fixture compares them before and after each test.
std::filesystem::path data_dir;

// Every command but restart_to_update, which ends the process (here: the test run) by design, and
// switch_workspace, which takes no arguments and sends the window away from the calling page.
constexpr char commands_script[] = R"JS(
const commands = {
  workspaces: {},
  open_workspace: {address: 'string', page: 'optional string'},
  forget_workspace: {origin: 'string'},
  start_sign_in: {next: 'optional string'},
  finish_sign_in: {code: 'string'},
  set_unread_count: {count: 'u32'},
  reveal_download: {path: 'string'},
  open_html_page_link: {url: 'string'},
};
// Calls that must not reach the world outside the test: no valid `next` (a sign-in would open the
// browser), and strings that cannot be links or addresses (no colon, slash or mark, and a space
// inside), so that no browser, mail program or name lookup is ever started.
const safe_strings = {open_workspace: true, forget_workspace: true, finish_sign_in: true,
                      reveal_download: true, open_html_page_link: true};
let seed = 20261217;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const pick = (values) => values[Math.floor(random() * values.length)];
const random_text = () => {
  let text = 'x';
  for (let n = Math.floor(random() * 30); n > 0; n--) {
    const c = String.fromCharCode(0x20 + Math.floor(random() * 0x3000));
    if (!':/\\?#@%'.includes(c)) text += c;
  }
  return text + ' x' + String.fromCharCode(0x41 + Math.floor(random() * 26));
};
const random_value = (depth = 0) => {
  switch (Math.floor(random() * (depth > 3 ? 6 : 8))) {
    case 0: return null;
    case 1: return random() < 0.5;
    case 2: return pick([0, -1, 1.5, -0.25, 4294967296, 4294967295, 1e308, -1e308, 2 ** 53 + 1]);
    case 3: return random_text();
    case 4: return '';
    case 5: return pick([[], {}]);
    case 6: return Array.from({length: Math.floor(random() * 4)}, () => random_value(depth + 1));
    default: {
      const object = {};
      for (let n = Math.floor(random() * 4); n > 0; n--) object[random_text()] = random_value(depth + 1);
      return object;
    }
  }
};
// Values of every type but the one the key takes.
const wrong_values = (type) => {
  const all = {number: 7, negative: -3, fraction: 2.5, big: 4294967296, bool: true, array: ['a'],
               object: {a: 1}, string: 'x y', nul: null};
  const allowed = {string: ['string'], 'optional string': ['string', 'nul'],
                   u32: ['number']}[type];
  return Object.entries(all).filter(([name]) => !allowed.includes(name)).map(([, v]) => v);
};
const calls = [];
for (const [command, keys] of Object.entries(commands)) {
  for (const [key, type] of Object.entries(keys)) {
    for (const value of wrong_values(type)) {
      const args = {};
      for (const [other, other_type] of Object.entries(keys)) {
        if (other !== key && other_type === 'string') args[other] = 'x y';
      }
      args[key] = value;
      calls.push({command, args, wrong: key});
    }
    if (!type.startsWith('optional')) {
      const args = {};
      calls.push({command, args, wrong: key});
    }
  }
  // Whole payloads that are not an object of arguments.
  for (const args of [null, [], [1, 2], 'text', 5, true]) calls.push({command, args, wrong: '*'});
  for (let i = 0; i < 12; i++) {
    const args = random_value();
    if (args && typeof args === 'object' && !Array.isArray(args)) {
      for (const [key, type] of Object.entries(keys)) {
        if (typeof args[key] === 'string' && !safe_strings[command]) args[key] = 5;
        if (typeof args[key] === 'string' && type.includes('string')) args[key] = random_text();
        if (command === 'start_sign_in' && (args[key] === null || args[key] === undefined)) args[key] = 1;
      }
      if (command === 'start_sign_in' && !('next' in args)) args.next = [];
    }
    calls.push({command, args, wrong: null});
  }
}
// The bridge's own event commands, with what no page script of ours sends.
for (const args of [{event: 5, handler: 'x'}, {event: 'e'}, {event: 'e', handler: 1, target: 7},
                    {event: '', handler: -1}, null]) {
  calls.push({command: 'core:event|listen', args, wrong: null});
  calls.push({command: 'core:event|unlisten', args, wrong: null});
}
)JS";

// Runs the calls all at once through the bridge and, beside them, raw requests to the bridge's
// scheme with bodies no page script of ours would send; each answer, or "hang" after 30 seconds.
constexpr char run_script[] = R"JS(
const within = (promise) => Promise.race([
  promise, new Promise((resolve) => setTimeout(() => resolve({hang: true}), 30000))]);
const invoked = calls.map(async (call) => {
  const answer = await within(window.__mivonBridge.invoke(call.command, call.args)
      .then((value) => ({ok: true, value}), (value) => ({ok: false, value})));
  return Object.assign({command: call.command, wrong: call.wrong}, answer);
});
const deep = '['.repeat(100000) + ']'.repeat(100000);
const bytes = new Uint8Array(4096).map((_, i) => (i * 7919) % 256);
const raw = [
  ['set_unread_count', '', 'text/plain'],
  ['set_unread_count', '{"count": 1', 'text/plain'],
  ['set_unread_count', '{"count": 1, "count": 2}', 'text/plain'],
  ['set_unread_count', new Uint8Array([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x3a, 0x31, 0x7d]), 'text/plain'],
  ['set_unread_count', bytes, 'application/octet-stream'],
  ['finish_sign_in', deep, 'text/plain'],
  ['reveal_download', '{"path": "' + 'a'.repeat(8 << 20) + '"}', 'text/plain'],
  ['open_workspace', new Uint8Array(17 << 20), 'text/plain'],
  ['no_such_command', '{}', 'text/plain'],
  ['..%2Fworkspaces', '{}', 'text/plain'],
  ['%00', '{}', 'text/plain'],
  ['x'.repeat(5000), '{}', 'text/plain'],
].map(async ([command, body, type]) => {
  const answer = await within(fetch('ipc://localhost/' + command,
                                    {method: 'POST', body, headers: {'Content-Type': type}})
      .then(async (r) => ({status: r.status, text: (await r.text()).slice(0, 200)}),
            (e) => ({error: String(e)})));
  return Object.assign({raw: command.slice(0, 40)}, answer);
});
return {invoked: await Promise.all(invoked), raw: await Promise.all(raw)};
)JS";

// Evaluates `body` in the page and waits up to `timeout`; a failure is recorded as a non-fatal
// expectation and yields an empty json::Value, so the test goes on and any comparison with that
// value fails.
json::Value run(const platform::Window& window, const std::string& body,
                std::chrono::milliseconds timeout = 20s) {
  const auto result = platform::gtk::evaluate_and_wait(window, body, timeout);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : json::Value();
}

// Each attempt waits up to 2 seconds for its answer and then sleeps 25 ms, so with quick answers
// it gives up after about 400 × 25 ms = 10 seconds; a condition that throws counts as false.
bool wait_for(const platform::Window& window, const std::string& condition) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    const auto result = platform::gtk::evaluate_and_wait(
        window, "try { return !!(" + condition + "); } catch (e) { return false; }", 2s);
    if (result.ok() && *result == json::Value(true)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// Asks the main thread again and again (a window query waits for it) while `busy` is set; how
// long the longest answer took, or none when one never came.
std::optional<std::chrono::milliseconds> poll_main_thread(const platform::Window& window,
                                                          const std::atomic<bool>& busy, int& polls,
                                                          const std::function<void()>& answered) {
  // Starts at zero, so a batch that ends before the first query answers zero milliseconds rather
  // than none.
  std::chrono::milliseconds longest{0};
  while (busy) {
    const auto asked = std::chrono::steady_clock::now();
    // The window query runs on its own thread so this poller can stop waiting after 30 seconds
    // instead of blocking on a main thread that never answers.
    auto answer = std::async(std::launch::async, [&] { return window->url(); });
    if (answer.wait_for(30s) != std::future_status::ready) return std::nullopt;
    // Measured from before the thread was started until the answer was ready, so thread start-up
    // is counted as well.
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - asked));
    ++polls;
    // Runs on the poller thread after each answer; the hostile-servers test counts answers that
    // come while a server check is under way.
    if (answered) answered();
    std::this_thread::sleep_for(20ms);
  }
  return longest;
}

// One batch's outcome: the page script's result and how the main thread kept up while it ran.
struct Batch {
  // What the script returned, or an empty value when evaluating it failed.
  json::Value answers;
  // None when one main-thread query went unanswered for 30 seconds.
  std::optional<std::chrono::milliseconds> longest_main_thread_wait;
  int polls = 0;
};

// The default script is commands_script followed by run_script; the order matters, since
// run_script uses the `calls` array that commands_script builds.
Batch run_batch(const platform::Window& window,
                const std::string& script = std::string(commands_script) + run_script,
                const std::function<void()>& answered = {}) {
  Batch batch;
  // Set before the poller starts so its loop runs at least once, and cleared only once the script
  // has answered.
  std::atomic<bool> busy{true};
  std::thread poller(
      [&] { batch.longest_main_thread_wait = poll_main_thread(window, busy, batch.polls, answered); });
  // A generous limit, since each call in the page may wait its own 30 seconds and the raw requests
  // include an 8 MiB string and a 17 MiB body.
  batch.answers = run(window, script, 180s);
  busy = false;
  // Joined before returning because the poller's lambda refers to `batch` and `busy` on this
  // stack.
  poller.join();
  return batch;
}

// For example, set_unread_count with key count gives "invalid args `count` for command
// `set_unread_count`: ".
std::string expected_decoding_prefix(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}

// Every call answered, and each wrongly typed argument refused with the shell's decoding message
// (or, where the page may not call the command at all or may not sign in, the refusal).
void check_answers(const json::Value& answers, bool local_page) {
  // A failed ASSERT ends only this helper, so later checks in the test still run.
  ASSERT_TRUE(answers.is_object()) << answers.dump();
  // Commands refused to a workspace page (local_page false); the sign-in set below is refused to
  // the start page.
  const std::set<std::string> local_commands = {"workspaces", "open_workspace", "forget_workspace"};
  const std::set<std::string> sign_in_commands = {"start_sign_in", "finish_sign_in"};
  int wrong_typed = 0;
  // Each entry carries command and wrong, plus either ok and value or hang.
  for (const json::Value& answer : answers["invoked"]) {
    const std::string command = answer["command"].get<std::string>();
    SCOPED_TRACE(answer.dump().substr(0, 400));
    // "hang" means the page's 30-second timer won the race against the bridge's answer.
    ASSERT_FALSE(answer.contains("hang"));
    if (!answer["ok"].get<bool>()) {
      ASSERT_TRUE(answer["value"].is_string());
    }
    // The ACL refusal comes before argument decoding, so these calls get no argument check.
    if (!local_page && local_commands.contains(command)) {
      EXPECT_EQ(answer["value"], "Command " + command + " not allowed by ACL");
      continue;
    }
    // Only the current workspace's pages may sign in, and the refusal comes before the arguments.
    if (local_page && sign_in_commands.contains(command)) {
      EXPECT_EQ(answer["value"], "Command " + command + " not allowed by ACL");
      continue;
    }
    // "*" marks whole payloads of the wrong shape and null marks random ones; both are skipped
    // here. A named key also covers the call that leaves a required key out, which must get the
    // same decoding prefix.
    if (answer["wrong"].is_string() && answer["wrong"] != "*") {
      ++wrong_typed;
      const json::Value& value = answer["value"];
      EXPECT_FALSE(answer["ok"].get<bool>());
      EXPECT_TRUE(value.is_string() &&
                  value.get<std::string>().starts_with(
                      expected_decoding_prefix(command, answer["wrong"].get<std::string>())));
    }
  }
  // From commands_script: each required string key yields 8 wrong values plus a missing call (9),
  // the optional strings 7 each, and count 8 plus missing (9), which makes 68. The workspace page
  // loses open_workspace and forget_workspace (16 + 9), leaving 43; the start page loses the
  // sign-in pair (7 + 9), leaving 52.
  EXPECT_GT(wrong_typed, 40);
  // Raw requests are only required to be answered; their status and text are not checked.
  for (const json::Value& answer : answers["raw"]) {
    SCOPED_TRACE(answer.dump());
    EXPECT_FALSE(answer.contains("hang"));
  }
}

class HostilePage : public ::testing::Test {
 protected:
  // Runs before each test. The saved files are read only after the workspace page has settled, so
  // writes made during start-up count as the starting state.
  void SetUp() override {
    window = get_main_window(the_app);
    ASSERT_TRUE(window);
    // The start page opens the saved workspace by itself at start; later tests go back to it.
    static bool started = false;
    // std::exchange answers the previous value, so the first test skips the navigation; later
    // tests must go back, since earlier ones leave the window on the start page.
    if (std::exchange(started, true)) {
      ASSERT_TRUE(window->navigate(*url::parse(server_origin + "/"), platform::LoadBy::user).ok());
    }
    ASSERT_TRUE(wait_for(window, "location.origin === " + json::write_compact(server_origin) +
                                     " && document.readyState === 'complete'"))
        << "the saved current workspace never opened";
    settings_before = testing::read_bytes(data_dir / "workspaces.json");
    frame_before = testing::read_bytes(data_dir / frame_file_name);
  }

  // Byte-for-byte equality, and the settings must also still parse as settings.
  void expect_saved_files_unchanged() {
    EXPECT_EQ(testing::read_bytes(data_dir / "workspaces.json"), settings_before);
    EXPECT_TRUE(read_settings(testing::read_bytes(data_dir / "workspaces.json")).ok());
    EXPECT_EQ(testing::read_bytes(data_dir / frame_file_name), frame_before);
  }

  platform::Window window;
  std::string settings_before, frame_before;
};

// A page from the saved workspace's origin, so local_page is false and the local commands are
// refused.
TEST_F(HostilePage, AWorkspacePageGetsAnAnswerToEveryCall) {
  const Batch batch = run_batch(window);
  check_answers(batch.answers, false);
  ASSERT_TRUE(batch.longest_main_thread_wait) << "the main thread stopped answering";
  std::cout << "workspace page: " << batch.answers["invoked"].size() << " calls and "
            << batch.answers["raw"].size() << " raw requests; the main thread answered " << batch.polls
            << " queries meanwhile, the slowest in " << batch.longest_main_thread_wait->count() << " ms\n";
  // The batch must not have sent the window away from the workspace.
  EXPECT_EQ(run(window, "return location.origin;"), server_origin);
  expect_saved_files_unchanged();
}

TEST_F(HostilePage, TheStartPageGetsAnAnswerToEveryCall) {
  // The start page under the app scheme; the wait also needs the bridge object to exist before any
  // calls are made.
  ASSERT_TRUE(window->navigate(*url::parse("app://localhost/index.html?choose"), platform::LoadBy::user).ok());
  ASSERT_TRUE(wait_for(window, "location.href === 'app://localhost/index.html?choose'"
                               " && document.readyState === 'complete' && !!window.__mivonBridge"));
  const Batch batch = run_batch(window);
  check_answers(batch.answers, true);
  ASSERT_TRUE(batch.longest_main_thread_wait) << "the main thread stopped answering";
  std::cout << "start page: " << batch.answers["invoked"].size() << " calls and "
            << batch.answers["raw"].size() << " raw requests; the main thread answered " << batch.polls
            << " queries meanwhile, the slowest in " << batch.longest_main_thread_wait->count() << " ms\n";
  expect_saved_files_unchanged();
  // The list in memory is still the one saved, and the page still talks to the program.
  const json::Value listed =
      run(window, "return await window.__mivonBridge.invoke('workspaces', {});");
  EXPECT_TRUE(listed.is_object() && listed["current"].is_object() &&
              listed["current"]["origin"] == server_origin)
      << listed.dump();
}

// The start page's server check against servers that misbehave, all at once, each on a worker:
// the main thread keeps answering, and each check ends with its message.
TEST_F(HostilePage, TheMainThreadKeepsTurningWhileServerChecksMeetHostileServers) {
  // The same path the workspace server in main answers, so only the servers' answers differ.
  const std::string path = "/api/auth/config";
  testing::LoopbackServer huge, dripping, looping, garbled;
  // Each serve_* helper returns shared state whose `sent` counts the bytes handed out so far, as
  // the checks below read it.
  const auto huge_sent = testing::serve_huge_body(huge.server(), path, R"({"workspaceName":")", R"("})");
  const auto drip_sent = testing::serve_trickle(dripping.server(), path, R"({"workspaceName":"Slow"})", 1s);
  (void)testing::serve_redirect_loop(looping.server(), path, "/loop");
  (void)testing::serve_bytes(garbled.server(), path,
                             R"({"workspaceName":")" + std::string(testing::invalid_utf8) + R"("})");
  // Started only after every route has been registered.
  for (testing::LoopbackServer* server : {&huge, &dripping, &looping, &garbled}) server->start();

  ASSERT_TRUE(window->navigate(*url::parse("app://localhost/index.html?choose"), platform::LoadBy::user).ok());
  ASSERT_TRUE(wait_for(window, "location.href === 'app://localhost/index.html?choose'"
                               " && document.readyState === 'complete' && !!window.__mivonBridge"));
  // Main-thread answers that came while the dripping server was between its second and sixth
  // byte, that is while its check was surely still waiting on a worker.
  int answered_mid_check = 0;
  // Runs after each main-thread answer, on the poller thread.
  const auto count_mid_check = [&] {
    // Read once so both bounds test the same count.
    const std::size_t sent = drip_sent->sent;
    if (sent >= 2 && sent <= 6) ++answered_mid_check;
  };
  // The four servers' host values, written into the script as a JSON array.
  json::Value hosts = json::Value::array();
  for (const testing::LoopbackServer* server : {&huge, &dripping, &looping, &garbled}) {
    hosts.push_back(server->host());
  }
  // A custom script in place of the default: open_workspace for the four hosts at once, each
  // answer turned into {ok, value} so one refusal does not reject Promise.all.
  const Batch batch = run_batch(
      window, "return await Promise.all(" + json::write_compact(hosts) +
                  ".map((address) => window.__mivonBridge.invoke('open_workspace', {address})"
                  "  .then((value) => ({ok: true, value}), (value) => ({ok: false, value}))));",
      count_mid_check);
  ASSERT_TRUE(batch.longest_main_thread_wait) << "the main thread stopped answering";
  // Proves the main thread answered while the trickling server's check was still waiting.
  EXPECT_GT(answered_mid_check, 0) << "the main thread waited for the server check";
  std::cout << "hostile servers: the main thread answered " << batch.polls
            << " queries meanwhile, the slowest in " << batch.longest_main_thread_wait->count()
            << " ms; the gibibyte server sent " << huge_sent->sent << " bytes\n";

  const std::string not_a_server =
      " doesn't look like a Mivon server. Check the address you use in your browser.";
  // Listed in the order of `hosts`, which Promise.all keeps whatever order the checks finish in.
  const json::Value expected = {
      {{"ok", false}, {"value", huge.host() + not_a_server}},
      {{"ok", false}, {"value", dripping.host() + not_a_server}},
      {{"ok", false},
       {"value", "Couldn't reach " + looping.host() + ". Check the address and your connection."}},
      {{"ok", false}, {"value", garbled.host() + not_a_server}},
  };
  // Compared without regard to member order.
  EXPECT_EQ(nlohmann::json::parse(batch.answers.dump()), nlohmann::json::parse(expected.dump()))
      << batch.answers.dump();
  // std::size_t{64} << 20 is 67,108,864 bytes, so the check must have stopped reading well short
  // of the huge body.
  EXPECT_LT(huge_sent->sent.load(), std::size_t{64} << 20);
  // The trickle had not finished when its check answered, so the check gave up before reading the
  // whole body.
  EXPECT_FALSE(drip_sent->finished);
  // Tells the trickling server to stop sending before the servers go out of scope at the end of
  // the test.
  drip_sent->stop = true;
  // None of the checks moved the window off the start page.
  EXPECT_EQ(run(window, "return location.href;"), "app://localhost/index.html?choose");
  expect_saved_files_unchanged();
}

}  // namespace
}  // namespace mivon

// Builds the program's real state in scratch folders, then runs the tests on a thread beside the
// run loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using namespace mivon;
  (void)http::initialize();

  // The workspace that the start page opens at once.
  httplib::Server server;
  // The workspace's own page, which the start page opens by itself at start.
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Workspace</title><p>workspace", "text/html");
  });
  // The server check's answer, naming the workspace "Hostile" as in the saved settings.
  server.Get("/api/auth/config", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"workspaceName":"Hostile"})", "application/json");
  });
  // Zero or a negative port means binding failed; the run exits with 2 before anything starts.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 2;
  std::thread serving([&] { server.listen_after_bind(); });
  // Set before the settings are written and before any test reads it.
  server_origin = "http://127.0.0.1:" + std::to_string(port);

  // Exit code 2 marks a run that could not be set up, apart from 1 for failed tests.
  auto context = config::build_context_on_thread(config::embedded_asset_table());
  if (!context) return 2;
  // The data folder must come from the environment, which the scratch set-up provides.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) return 2;
  data_dir = std::filesystem::path(data_home) / context->config.app_identifier;
  std::filesystem::create_directories(data_dir);
  // The saved workspace list: the loopback server as current, listed with the name "Hostile".
  mivon::testing::write_bytes(data_dir / "workspaces.json",
                       write_settings(Settings{server_origin, {{server_origin, "Hostile"}}}));
  // A saved frame for the window, read at start and checked again after quitting.
  mivon::testing::write_bytes(data_dir / frame_file_name, format_frame(Frame{40, 30, 900, 700, false}));

  int status = 1;
  std::thread tests;
  // The program's own hooks; only setup is replaced, and it still calls the program's setup_app.
  platform::AppHooks hooks = program_hooks();
  hooks.setup = [&](const platform::App& app) -> Result<void> {
    the_app = app;
    // The program's own set-up runs first; if it fails its error is returned and no test thread is
    // started.
    if (auto set_up = setup_app(app); !set_up) return set_up;
    // Tests need the run loop turning, so they run beside it; SIGTERM then ends the run loop once
    // they finish.
    tests = std::thread([&] {
      status = RUN_ALL_TESTS();
      std::raise(SIGTERM);
    });
    return success();
  };
  // Only the program name reaches the shell, since argc is 1.
  platform::gtk::run_application(std::move(*context), std::move(hooks), 1, argv);
  // The run loop has returned; RUN_ALL_TESTS has set `status` by the time the join ends.
  tests.join();
  // Stopped only after the application has quit, since the window may still load from it until
  // then.
  server.stop();
  serving.join();
  // Quitting wrote the frame once more: still a frame the next start can read.
  if (!parse_frame(mivon::testing::read_bytes(data_dir / frame_file_name))) {
    // Quitting must leave a readable frame file; otherwise the run fails even if every test
    // passed.
    std::cerr << "window.json is no longer a frame after quitting\n";
    return 1;
  }
  // The test result, which stays 1 if the test thread never set it.
  return status;
}
