// The start page in the real web view, through the real bridge, with the program's three start-page
// commands answered by the test: every state of the page, its texts, the calls it makes, its
// security policy and its appearance in both colour schemes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_values.h"
#include "gtk/snapshot.h"
#include "integration/harness.h"
#include "windows/app_windows.h"

namespace mivon::integration {
namespace {

using json::Value;

// Builds the {origin, name} object that the program's answers carry. It serves as a view's current
// workspace, a recent entry, the cloud entry and open_workspace's resolved value.
Value workspace(const std::string& origin, const std::string& name) {
  return {{"origin", origin}, {"name", name}};
}

const Value cloud = workspace("https://app.mivon.example", "Mivon cloud");
const Value team = workspace("https://docs.team.test:8443", "Team docs");
const Value wiki = workspace("http://localhost:3000", "Wiki");

// The shape the page takes from the workspaces and forget_workspace commands: current (or null),
// recent in the given order, and cloud (or null). Starting from Value::array() means an empty
// recent list is still sent as an empty array rather than null.
Value view(const Value& current, const std::vector<Value>& recent, const Value& cloud_workspace) {
  Value list = Value::array();
  for (const Value& entry : recent) list.push_back(entry);
  return {{"current", current}, {"recent", list}, {"cloud", cloud_workspace}};
}

// A recent entry as the page shows it.
Value row(const std::string& name, const std::string& host) {
  // The forget field is the aria-label of the entry's forget button, e.g. "Forget Wiki". click()
  // finds buttons by that label, and describe_page reads it back.
  return {{"name", name}, {"host", host}, {"forget", "Forget " + name}};
}

// A JSON string literal is also a valid JS string literal. Test text spliced into page scripts
// through this cannot break them with quotes, backslashes or newlines.
std::string js(const std::string& text) { return json::write_compact(Value(text)); }

// Built from the configured example host, so the expectation follows the setting. The page shows
// this program text unchanged when it is the rejection.
const std::string enter_address =
    std::string("Enter the address you open Mivon at, like ") + config::values::example_host + ".";
// What the page shows for a rejection that is neither a string nor an Error, as the rejections
// table and the start-failure cases expect.
const std::string fallback_error = "Something went wrong. Try again.";

// Answers the start page's commands as the test says and keeps every call. A held command's calls
// wait until `release`; a command the test has said nothing about goes to the program.
class ScriptedProgram {
 public:
  // The hook captures the shared State, not this, so the callable holds its own reference to
  // everything take touches.
  ScriptedProgram() : state_(std::make_shared<State>()) {
    set_scripted_commands(
        [state = state_](platform::CommandCall& call) { return state->take(call); });
  }
  // Clearing the hook sends every command back to the program. Each iteration of the loop tests
  // therefore ends with no scripting until the next ScriptedProgram is made.
  ~ScriptedProgram() { set_scripted_commands(nullptr); }
  // Copies are deleted because every destructor clears the hook: a copy going away would end
  // scripting for the original.
  ScriptedProgram(const ScriptedProgram&) = delete;
  ScriptedProgram& operator=(const ScriptedProgram&) = delete;

  // resolve, reject and hold only set the answer for later calls, and calls already held stay
  // held. Re-scripting a command mid-test, as the failure tests do, changes only its next call.
  // hold stores nullopt, which take reads as "keep the responder".
  void resolve(const std::string& command, const Value& value) { set(command, {{true, value}}); }
  void reject(const std::string& command, const Value& value) { set(command, {{false, value}}); }
  void hold(const std::string& command) { set(command, std::nullopt); }

  // Answers the held calls of `command`.
  void release(const std::string& command, bool ok, const Value& value) {
    // The held responders are swapped out under the lock, and answering happens after it is
    // released. take locks the same non-recursive mutex, so a call caused by an answer cannot
    // block on it. Later calls of a held command keep being held, because its stored answer is
    // still nullopt. With nothing held, operator[] yields an empty vector and nothing is answered.
    std::vector<platform::Responder> held;
    {
      const std::lock_guard lock(state_->mutex);
      held.swap(state_->held[command]);
    }
    for (const auto& responder : held) ok ? responder.resolve(value) : responder.reject(value);
  }

  // The arguments of every call of `command` so far, once there are at least `count`.
  std::vector<Value> calls(const std::string& command, std::size_t count = 0) {
    // Waits at most ten seconds for `count` calls, then returns what has arrived even if it is
    // fewer, so callers assert on the size. With the default count of 0 it returns at once. A
    // command never called gets an empty entry through operator[].
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return state_->calls[command].size() >= count; });
    return state_->calls[command];
  }

 private:
  // ok chooses between the responder's resolve and reject.
  struct Answer {
    bool ok;
    Value value;
  };
  // Shared by the test thread and the thread that delivers command calls. Every map is read and
  // written only under `mutex`, and `changed` is notified each time a call is recorded.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    // A key being present makes the command scripted. A present key whose value is nullopt means
    // its calls are held. An absent key leaves the call to the program.
    std::map<std::string, std::optional<Answer>> answers;
    std::map<std::string, std::vector<Value>> calls;
    std::map<std::string, std::vector<platform::Responder>> held;

    // Returns false, recording nothing, for commands the test has not scripted. Scripted calls are
    // always recorded, and each call is either answered or held.
    bool take(platform::CommandCall& call) {
      std::optional<Answer> answer;
      {
        const std::lock_guard lock(mutex);
        if (!answers.contains(call.name)) return false;
        // The payload is a variant. Anything but a Value is recorded as a default Value, so every
        // call still appears in calls().
        const auto* args = std::get_if<Value>(&call.payload);
        calls[call.name].push_back(args != nullptr ? *args : Value());
        // Copying the answer while locked lets a concurrent resolve/reject/hold for the same
        // command not change a response already under way.
        answer = answers[call.name];
        // Held calls keep their responder until release answers it.
        if (!answer) held[call.name].push_back(call.responder);
        changed.notify_all();
      }
      // Answering happens outside the lock, for the same reason as in release.
      if (answer)
        answer->ok ? call.responder.resolve(answer->value) : call.responder.reject(answer->value);
      return true;
    }
  };

  void set(const std::string& command, std::optional<Answer> answer) {
    const std::lock_guard lock(state_->mutex);
    // Overwrites any earlier answer for the command. Calls already recorded or held are untouched.
    state_->answers[command] = std::move(answer);
  }

  // Shared with the hook installed in the constructor.
  std::shared_ptr<State> state_;
};

// What the page shows, read from its DOM: the texts of the card, the field, the error paragraph,
// the buttons outside the recent list (disabled ones marked), the recent list and the focus.
constexpr char describe_page[] = R"js(
  const app = document.getElementById('app');
  const one = (selector) => app.querySelector(selector);
  const text = (selector) => one(selector)?.textContent ?? null;
  const field = one('input');
  const error = one('.error');
  const focused = document.activeElement;
  const recent = one('.recent');
  return {
    heading: text('h1'),
    muted: text('p.muted'),
    spinner: one('.spinner') ? one('.spinner').getAttribute('aria-hidden') : null,
    field: field ? field.value : null,
    error: error ? error.textContent : null,
    buttons: [...app.querySelectorAll('button')].filter((b) => !b.closest('.recent'))
        .map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')),
    recent: recent ? {
      heading: recent.querySelector('h2')?.textContent ?? null,
      rows: [...recent.querySelectorAll('li')].map((li) => ({
        name: li.querySelector('.name').textContent,
        host: li.querySelector('.host').textContent,
        forget: li.querySelector('.forget').getAttribute('aria-label'),
      })),
    } : null,
    focus: focused === field && field ? 'field'
        : focused?.tagName === 'BUTTON' ? focused.textContent : null,
  };
)js";

// The page's states as `describe_page` sees them.
Value opening(const std::string& name, const std::string& host) {
  // The busy state. The card shows the host under the heading, a spinner hidden from assistive
  // technology ("true" is its aria-hidden), and no field, buttons or focus. An empty name still
  // gives "Opening …".
  return {{"heading", "Opening " + name + "…"},
          {"muted", host},
          {"spinner", "true"},
          {"field", nullptr},
          {"error", nullptr},
          {"buttons", Value::array()},
          {"recent", nullptr},
          {"focus", nullptr}};
}

// `with_cloud` picks the heading and whether the cloud button follows the submit button. An empty
// `rows` means no recent section at all (null), not an empty one. `error` "" means the error
// paragraph exists but is empty, unlike the null of the other states. `submit` lets the connecting
// state be expected as "Connecting… (disabled)".
Value address_form(bool with_cloud, const std::string& field, const std::vector<Value>& rows,
                   const std::string& error = "", const char* submit = "Continue") {
  // Order matters for same(): the submit button first, then the cloud button.
  Value buttons = {submit};
  if (with_cloud) buttons.push_back("Use Mivon cloud instead");
  Value recent = nullptr;
  if (!rows.empty()) {
    recent = {{"heading", "Recent"}, {"rows", Value::array()}};
    for (const Value& r : rows) recent["rows"].push_back(r);
  }
  return {{"heading", with_cloud ? "Use a different server" : "Open your Mivon"},
          {"muted", "Enter the address your team opens Mivon at in the browser."},
          {"spinner", nullptr},
          {"field", field},
          {"error", error},
          {"buttons", buttons},
          {"recent", recent},
          {"focus", "field"}};
}

// Both buttons in DOM order, with focus on "Try again". The rejection text takes the muted line.
Value error_panel(const std::string& name, const std::string& error) {
  return {{"heading", "Couldn't open " + name},
          {"muted", error},
          {"spinner", nullptr},
          {"field", nullptr},
          {"error", nullptr},
          {"buttons", {"Use a different server", "Try again"}},
          {"recent", nullptr},
          {"focus", "Try again"}};
}

// The start failure offers no buttons, field or focus; only the reason is shown.
Value start_failure(const std::string& error) {
  return {{"heading", "Mivon couldn't start"},
          {"muted", error},
          {"spinner", nullptr},
          {"field", nullptr},
          {"error", nullptr},
          {"buttons", Value::array()},
          {"recent", nullptr},
          {"focus", nullptr}};
}

class StartPage : public ::testing::Test {
 protected:
  // The expression keeps waiting only on an about: page or an app: page whose card is still empty.
  // Any other page, or a start page that has rendered, ends it. A start page left over from
  // earlier has thus made its workspaces call before the test runs, so that call is not recorded
  // by the test's scripting.
  void SetUp() override {
    main = get_main_window(the_app);
    ASSERT_NE(main, nullptr);
    // A start page shown before the test (the first one, since the application started) has had
    // its list from the program before the test says anything.
    ASSERT_TRUE(wait_for(main,
                         "location.protocol === 'app:'"
                         " ? document.getElementById('app')?.childElementCount > 0"
                         " : location.protocol !== 'about:'"));
  }

  // Loads the start page with `query` and waits until it shows its first state.
  void load(const std::string& query = "") {
    // Navigates the main window to the start page with the query appended, then waits for the
    // first render. A failure message names the query.
    open(main, *url::parse("app://localhost/index.html" + query));
    ASSERT_TRUE(wait_for(main, "document.getElementById('app').childElementCount > 0")) << query;
  }

  Value page() {
    // A failing script records a non-fatal failure and yields a null Value. same() against the
    // expected state then fails too, instead of dereferencing an error.
    const auto described = run(main, describe_page);
    EXPECT_TRUE(described.ok()) << (described.ok() ? "" : described.error());
    return described.ok() ? *described : Value();
  }

  // Waits until the card's heading reads `heading`.
  void wait_for_heading(const std::string& heading) {
    // Optional chaining lets the wait keep polling while the card has no h1 yet. A timeout dumps
    // what the page shows.
    ASSERT_TRUE(wait_for(main, "document.querySelector('#app h1')?.textContent === " + js(heading)))
        << heading << "; the page shows " << page().dump();
  }

  // Clicks the button whose text, accessible label or entry name is `name`.
  void click(const std::string& name) {
    // Matches on text (ordinary buttons), aria-label (forget buttons) or the inner .name (recent
    // entries, whose full text also holds the host). The first match in DOM order is clicked. A
    // miss returns false, and the assertion then dumps the page.
    const auto clicked = run(main,
                             "const b = [...document.querySelectorAll('#app button')].find((b) =>"
                             "  b.textContent === " +
                                 js(name) + "  || b.getAttribute('aria-label') === " + js(name) +
                                 "  || b.querySelector('.name')?.textContent === " + js(name) +
                                 ");"
                                 "if (!b) return false; b.click(); return true;");
    ASSERT_TRUE(clicked.ok() && *clicked == true) << name << "; the page shows " << page().dump();
  }

  // Sets the value directly and fires no input events. The submit tests show the page reads the
  // field when the form is submitted.
  void type(const std::string& address) {
    ASSERT_TRUE(
        run(main, "document.querySelector('#app input').value = " + js(address) + "; return true;")
            .ok());
  }

  // Submits the form with its button, as a click would.
  void submit() { click("Continue"); }

  // Gives the page a moment in which nothing should happen.
  void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  // The main window, looked up anew for every test in SetUp.
  platform::Window main;
  // Constructed with the fixture, before SetUp, so its hook is in place for the whole test. Until
  // a test scripts a command, that command still goes to the program.
  ScriptedProgram program;
};

// The arguments of an open_workspace call. `page` is null when no page is to be opened.
Value open_args(const Value& address, const Value& page) {
  return {{"address", address}, {"page", page}};
}

// ---- the first state ----

struct FirstStateCase {
  const char* name;
  // Appended to the start page URL as it stands, e.g. "?choose".
  std::string query;
  Value view;
  // The whole describe_page result expected right after the first render.
  Value shown;
  std::vector<Value> opened;  // the arguments of open_workspace calls
};

TEST_F(StartPage, FirstStateFollowsTheViewAndTheQuery) {
  // In the choose case `link` is put into the query unencoded, with its own query and fragment.
  // The form still shows only `address`, as the expected state says.
  const std::string address = "https://wiki.corp.test";
  const std::string link = "https://wiki.corp.test/p/abc?x=1#y";
  // The cases cover: choose beating a current workspace (even as "choose=no"), the cloud being
  // left out of the recent list whenever a cloud workspace is given, and query addresses filling
  // the field.
  const FirstStateCase cases[] = {
      {"no current workspace: the form",
       "",
       view(nullptr, {team, cloud}, cloud),
       address_form(true, "", {row("Team docs", "docs.team.test:8443")}),
       {}},
      {"a current workspace opens at once",
       "",
       view(team, {team, cloud}, cloud),
       opening("Team docs", "docs.team.test:8443"),
       {open_args(team["origin"], nullptr)}},
      {"choose shows the form in spite of a current workspace",
       "?choose",
       view(team, {team, cloud}, cloud),
       address_form(true, "", {row("Team docs", "docs.team.test:8443")}),
       {}},
      {"choose counts with a value",
       "?choose=no",
       view(team, {team}, cloud),
       address_form(true, "", {row("Team docs", "docs.team.test:8443")}),
       {}},
      {"a current cloud is offered by the cloud button only",
       "?choose",
       view(cloud, {cloud, wiki}, cloud),
       address_form(true, "", {row("Wiki", "localhost:3000")}),
       {}},
      {"address and page fill the form without choose",
       "?address=https%3A%2F%2Fwiki.corp.test&page=https%3A%2F%2Fwiki.corp.test%2Fp%2Fabc",
       view(nullptr, {}, cloud),
       address_form(true, address, {}),
       {}},
      {"address and page fill the form with choose too",
       "?choose&address=" + address + "&page=" + link,
       view(team, {}, cloud),
       address_form(true, address, {}),
       {}},
      {"without the cloud every entry is listed",
       "",
       view(nullptr, {cloud, wiki}, nullptr),
       address_form(false, "",
                    {row("Mivon cloud", "app.mivon.example"), row("Wiki", "localhost:3000")}),
       {}},
      {"only the cloud in the list: no recent section",
       "",
       view(nullptr, {cloud}, cloud),
       address_form(true, "", {}),
       {}},
      {"an origin that is no URL is shown as it is",
       "",
       view(nullptr,
            {workspace("intranet wiki", "Intranet"), workspace("http://[::1]:8080", "Six")}, cloud),
       address_form(true, "", {row("Intranet", "intranet wiki"), row("Six", "[::1]:8080")}),
       {}},
      {"an empty name",
       "",
       view(workspace("https://quiet.test", ""), {workspace("https://quiet.test", "")}, cloud),
       opening("", "quiet.test"),
       {open_args("https://quiet.test", nullptr)}},
  };
  // A fresh ScriptedProgram per case. The previous case's destructor has already cleared the hook.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProgram scripted;
    scripted.resolve("workspaces", c.view);
    // Holding open_workspace keeps a page that opens at once in its opening state, so it can be
    // described.
    scripted.hold("open_workspace");
    load(c.query);
    EXPECT_TRUE(same(page(), c.shown));
    // When no call is expected, the page gets time to make a stray one before the count is
    // checked.
    if (c.opened.empty()) settle();
    // Waits for as many calls as expected, at most ten seconds, so a late call is still caught.
    const auto opened = scripted.calls("open_workspace", c.opened.size());
    ASSERT_EQ(opened.size(), c.opened.size());
    for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_TRUE(same(opened[i], c.opened[i]));
    // Each load asks for the list exactly once, including the states that open a workspace at
    // once.
    EXPECT_EQ(scripted.calls("workspaces").size(), 1u);
  }
}

TEST_F(StartPage, FieldShowsTheExampleHostFromTheSettings) {
  // Nothing is current, so the form is shown, and its field and labels can be read.
  program.resolve("workspaces", view(nullptr, {}, cloud));
  load();
  const auto field =
      run(main,
          "const f = document.querySelector('#app input');"
          "const label = document.querySelector('#app label');"
          "return {placeholder: f.placeholder, required: f.required, type: f.type,"
          "  autocomplete: f.getAttribute('autocomplete'), spellcheck: f.spellcheck,"
          "  autocapitalize: f.getAttribute('autocapitalize'),"
          "  label: label.textContent, labelFor: label.htmlFor, id: f.id,"
          "  errorRole: document.querySelector('#app .error').getAttribute('role')};");
  ASSERT_TRUE(field.ok()) << field.error();
  // The placeholder comes from the same setting as enter_address. The label is tied to the field
  // by its id, and the error paragraph is an alert.
  EXPECT_TRUE(same(*field, {{"placeholder", config::values::example_host},
                            {"required", true},
                            {"type", "text"},
                            {"autocomplete", "off"},
                            {"spellcheck", false},
                            {"autocapitalize", "off"},
                            {"label", "Mivon address"},
                            {"labelFor", "address"},
                            {"id", "address"},
                            {"errorRole", "alert"}}));
}

// ---- submitting the form ----

TEST_F(StartPage, SubmittingPassesTheFieldAsTypedAndThePageOfTheQuery) {
  // The address and page are percent-encoded here. The call must carry them decoded.
  const std::string query =
      "?choose&address=https%3A%2F%2Fwiki.corp.test&page=https%3A%2F%2Fwiki.corp.test%2Fp%2Fabc";
  // `typed` nullopt submits the field as the query filled it. The sent address is the field
  // exactly as typed, spaces and case included. The query's page is kept even when the address
  // differs from it.
  const struct {
    const char* name;
    std::string query;
    std::optional<std::string> typed;
    Value sent;
  } cases[] = {
      {"the query's address and page", query, std::nullopt,
       open_args("https://wiki.corp.test", "https://wiki.corp.test/p/abc")},
      {"another address keeps the page", query, "  Other.test/x/  ",
       open_args("  Other.test/x/  ", "https://wiki.corp.test/p/abc")},
      {"a page without an address", "?page=https%3A%2F%2Fa.test%2Fp%2F1", "a.test",
       open_args("a.test", "https://a.test/p/1")},
      {"no query", "", "a.test", open_args("a.test", nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProgram scripted;
    scripted.resolve("workspaces", view(nullptr, {}, cloud));
    // Holding the call keeps the page from moving on, so only the sent arguments are checked.
    scripted.hold("open_workspace");
    load(c.query);
    if (c.typed) type(*c.typed);
    submit();
    const auto sent = scripted.calls("open_workspace", 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(same(sent[0], c.sent));
  }
}

TEST_F(StartPage, ConnectingLastsUntilTheProgramNavigates) {
  program.resolve("workspaces", view(nullptr, {}, cloud));
  // The first attempt fails, so an error is on the page before the second one.
  program.reject("open_workspace", "Couldn't reach a.test. Check the address and your connection.");
  load();
  type("a.test");
  submit();
  ASSERT_TRUE(wait_for(main, "document.querySelector('#app .error').textContent !== ''"));

  // A new attempt clears the last error and shows the button busy, also after a success that
  // left the window where it was.
  program.hold("open_workspace");
  submit();
  // Two calls in all: the rejected first attempt and the held second one.
  ASSERT_EQ(program.calls("open_workspace", 2).size(), 2u);
  // The held attempt shows the error cleared and the submit button disabled as "Connecting…".
  EXPECT_TRUE(same(page(), address_form(true, "a.test", {}, "", "Connecting… (disabled)")));
  // A resolved open_workspace does not leave the connecting state; only the program navigating
  // does.
  program.release("open_workspace", true, workspace("https://a.test", "A"));
  settle();
  EXPECT_TRUE(same(page(), address_form(true, "a.test", {}, "", "Connecting… (disabled)")));
}

TEST_F(StartPage, OpeningLastsUntilTheProgramNavigates) {
  // A current workspace is opened at once, and here the open succeeds.
  program.resolve("workspaces", view(team, {team}, cloud));
  program.resolve("open_workspace", team);
  load();
  ASSERT_EQ(program.calls("open_workspace", 1).size(), 1u);
  settle();
  // After a successful open the page still shows the opening state.
  EXPECT_TRUE(same(page(), opening("Team docs", "docs.team.test:8443")));
}

TEST_F(StartPage, AnEmptyFieldIsNotSubmittedButSpacesAre) {
  program.resolve("workspaces", view(nullptr, {}, cloud));
  // Scripted so that spaces, which pass the field's required check, get the program's
  // empty-address text back.
  program.reject("open_workspace", enter_address);
  load();
  submit();
  settle();
  // An empty required field is stopped by the browser's form validation, and no call is made.
  EXPECT_TRUE(program.calls("open_workspace").empty());
  EXPECT_TRUE(same(page(), address_form(true, "", {})));
  EXPECT_EQ(*run(main, "return document.querySelector('#app input').validity.valueMissing;"), true);

  type("   ");
  submit();
  ASSERT_TRUE(wait_for(main, "document.querySelector('#app .error').textContent !== ''"));
  // Spaces are sent untrimmed. Judging them is left to the program.
  EXPECT_TRUE(same(program.calls("open_workspace")[0], open_args("   ", nullptr)));
  EXPECT_TRUE(same(page(), address_form(true, "   ", {}, enter_address)));
  // The error paragraph shows once it has text. The layout test finds it at display none while
  // empty.
  EXPECT_EQ(*run(main, "return getComputedStyle(document.querySelector('#app .error')).display;"),
            "block");
}

// ---- failures shown as text ----

struct Rejection {
  const char* name;
  Value value;         // what the program rejects with, unless `broken_bridge`
  bool broken_bridge;  // the bridge's own request fails instead, with an Error
  // The text the page is expected to show for this rejection.
  std::string shown;
};

// The program's text with curly quotes. The page must show it unchanged.
const std::string not_web_address =
    std::string("“ftp://a.test” isn't a web address. Try something like ") +
    config::values::example_host + ".";

// Strings are shown as they are, and an Error shows its message. Anything else, including a plain
// object with a message field, shows fallback_error. In the broken-bridge row the value is never
// sent, because the request fails first.
const Rejection rejections[] = {
    {"a text", "Couldn't reach a.test. Check the address and your connection.", false,
     "Couldn't reach a.test. Check the address and your connection."},
    {"the empty-address text", enter_address, false, enter_address},
    {"the not-a-web-address text", not_web_address, false, not_web_address},
    {"an error object", nullptr, true, "the bridge is down"},
    {"an object", {{"message", "not an Error"}}, false, fallback_error},
    {"a number", 42, false, fallback_error},
    {"null", nullptr, false, fallback_error},
};

// Makes the bridge's requests fail, as when its endpoint cannot be reached.
constexpr char break_bridge[] =
    "window.fetch = () => Promise.reject(new Error('the bridge is down')); return true;";

TEST_F(StartPage, FailedSubmitShowsTheRejectionUnderTheField) {
  for (const Rejection& r : rejections) {
    SCOPED_TRACE(r.name);
    ScriptedProgram scripted;
    scripted.resolve("workspaces", view(nullptr, {}, cloud));
    scripted.reject("open_workspace", r.value);
    load();
    type("a.test");
    if (r.broken_bridge) {
      // The bridge is broken after load, so the workspaces call has already succeeded. Replacing
      // fetch lasts only for this document; the next load starts a new window.
      ASSERT_TRUE(run(main, break_bridge).ok());
    }
    submit();
    ASSERT_TRUE(wait_for(main, "document.querySelector('#app .error').textContent !== ''"))
        << page().dump();
    EXPECT_TRUE(same(page(), address_form(true, "a.test", {}, r.shown)));
  }
}

TEST_F(StartPage, FailedOpeningShowsTheRejectionOnThePanel) {
  for (const Rejection& r : rejections) {
    SCOPED_TRACE(r.name);
    ScriptedProgram scripted;
    scripted.resolve("workspaces", view(team, {team}, cloud));
    // Every case first shows the panel with a known text, then retries into the failure under
    // test.
    scripted.reject("open_workspace", "first failure");
    load();
    wait_for_heading("Couldn't open Team docs");
    EXPECT_TRUE(same(page(), error_panel("Team docs", "first failure")));

    scripted.reject("open_workspace", r.value);
    if (r.broken_bridge) {
      ASSERT_TRUE(run(main, break_bridge).ok());
    }
    click("Try again");
    // The heading does not change between the two failures, so waiting for it alone would end at
    // once. The muted line is watched instead. Every case's text differs from "first failure", so
    // the wait ends.
    ASSERT_TRUE(
        wait_for(main, "document.querySelector('#app p.muted')?.textContent !== 'first failure'"))
        << page().dump();
    wait_for_heading("Couldn't open Team docs");
    EXPECT_TRUE(same(page(), error_panel("Team docs", r.shown)));
  }
}

TEST_F(StartPage, ErrorPanelTriesAgainOrOffersAnotherServerWithAnEmptyForm) {
  program.resolve("workspaces", view(team, {team, cloud}, cloud));
  program.reject("open_workspace",
                 "Couldn't reach docs.team.test:8443. Check the address and your connection.");
  // The query's address and page do not stop a current workspace from opening at once. The page of
  // the query is also not sent on a retry.
  load("?address=https%3A%2F%2Fwiki.corp.test&page=https%3A%2F%2Fwiki.corp.test%2Fp%2Fabc");
  wait_for_heading("Couldn't open Team docs");
  EXPECT_TRUE(same(
      page(),
      error_panel("Team docs",
                  "Couldn't reach docs.team.test:8443. Check the address and your connection.")));
  const auto classes =
      run(main,
          "return [...document.querySelectorAll('#app .actions button')].map((b) => b.className);");
  // The buttons' classes in DOM order: "Use a different server" is secondary, "Try again" primary.
  EXPECT_TRUE(same(*classes, {"secondary", "primary"}));

  // Trying again opens the same workspace, without the page of the query.
  program.hold("open_workspace");
  click("Try again");
  wait_for_heading("Opening Team docs…");
  EXPECT_TRUE(same(page(), opening("Team docs", "docs.team.test:8443")));
  const auto tries = program.calls("open_workspace", 2);
  ASSERT_EQ(tries.size(), 2u);
  // Both the first attempt and the retry carry the workspace's origin and no page.
  for (const Value& args : tries) EXPECT_TRUE(same(args, open_args(team["origin"], nullptr)));
  // A retry that fails brings the panel back.
  program.release("open_workspace", false, "still down");
  wait_for_heading("Couldn't open Team docs");

  // Another server: the list is asked for again and the form starts empty.
  program.resolve("workspaces", view(team, {team, wiki, cloud}, cloud));
  click("Use a different server");
  wait_for_heading("Use a different server");
  EXPECT_EQ(program.calls("workspaces").size(), 2u);
  // The form starts empty even though the query carried an address.
  EXPECT_TRUE(same(page(), address_form(true, "",
                                        {row("Team docs", "docs.team.test:8443"),
                                         row("Wiki", "localhost:3000")})));
  type("b.test");
  submit();
  // The third call in all, after the two attempts at the current workspace.
  const auto sent = program.calls("open_workspace", 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(same(sent[2], open_args("b.test", nullptr)));
}

TEST_F(StartPage, AnotherServerThatCannotBeListedLeavesThePanel) {
  program.resolve("workspaces", view(team, {team}, cloud));
  program.reject("open_workspace", "down");
  load();
  wait_for_heading("Couldn't open Team docs");
  // Listing fails on the way to the form.
  program.reject("workspaces", "Couldn't list");
  click("Use a different server");
  ASSERT_EQ(program.calls("workspaces", 2).size(), 2u);
  settle();
  // The page stays on the panel, with its text, rather than showing a start failure.
  EXPECT_TRUE(same(page(), error_panel("Team docs", "down")));
}

// ---- the cloud button and the recent list ----

TEST_F(StartPage, CloudAndRecentEntriesOpenWithoutTheQueryPage) {
  // The query's page is given so the test can show it is not sent when an entry or the cloud is
  // chosen.
  const std::string query =
      "?choose&address=https%3A%2F%2Fwiki.corp.test&page=https%3A%2F%2Fwiki.corp.test%2Fp%2Fabc";
  const struct {
    const char* button;
    Value workspace;
    Value shown;
  } cases[] = {
      {"Use Mivon cloud instead", cloud, opening("Mivon cloud", "app.mivon.example")},
      {"Team docs", team, opening("Team docs", "docs.team.test:8443")},
      {"Wiki", wiki, opening("Wiki", "localhost:3000")},
  };
  // A fresh page per case. open_workspace is held, so each click leaves the opening state to be
  // described.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ScriptedProgram scripted;
    scripted.resolve("workspaces", view(team, {team, wiki, cloud}, cloud));
    scripted.hold("open_workspace");
    load(query);
    click(c.button);
    const auto opened = scripted.calls("open_workspace", 1);
    ASSERT_EQ(opened.size(), 1u);
    // Only the chosen workspace's origin is sent, never the query's page.
    EXPECT_TRUE(same(opened[0], open_args(c.workspace["origin"], nullptr)));
    EXPECT_TRUE(same(page(), c.shown));
  }
}

TEST_F(StartPage, ForgettingRendersTheFormAgainEmpty) {
  // No cloud, so every entry is listed and no cloud button is shown. forget_workspace answers with
  // the new view, which the page renders.
  program.resolve("workspaces", view(nullptr, {team, wiki}, nullptr));
  program.resolve("forget_workspace", view(nullptr, {wiki}, nullptr));
  program.hold("open_workspace");
  load("?address=https%3A%2F%2Fwiki.corp.test&page=https%3A%2F%2Fwiki.corp.test%2Fp%2Fabc");
  const auto forget =
      run(main,
          "const b = document.querySelector('#app .recent .forget');"
          "return {text: b.textContent, title: b.title, label: b.getAttribute('aria-label')};");
  // The forget button shows "×" and carries its name in both its title and its accessible label.
  EXPECT_TRUE(
      same(*forget, {{"text", "×"}, {"title", "Forget Team docs"}, {"label", "Forget Team docs"}}));

  click("Forget Team docs");
  ASSERT_TRUE(wait_for(main, "document.querySelectorAll('#app .recent li').length === 1"));
  // forget_workspace gets only the origin of the entry.
  EXPECT_TRUE(same(program.calls("forget_workspace")[0], {{"origin", team["origin"]}}));
  // The re-rendered form is empty even though the query had filled it, and it lists only what the
  // new view holds.
  EXPECT_TRUE(same(page(), address_form(false, "", {row("Wiki", "localhost:3000")})));
  type("b.test");
  submit();
  const auto sent = program.calls("open_workspace", 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(same(sent[0], open_args("b.test", nullptr)));
}

TEST_F(StartPage, ForgettingThatFailsLeavesThePage) {
  program.resolve("workspaces", view(nullptr, {team, wiki}, cloud));
  program.reject("forget_workspace", "Couldn't forget this workspace: Permission denied");
  load("?address=a.test");
  // Clicks the second entry's forget button by its label.
  click("Forget Wiki");
  ASSERT_EQ(program.calls("forget_workspace", 1).size(), 1u);
  settle();
  // A failed forget leaves the page as it was, including the field filled from the query and both
  // rows.
  EXPECT_TRUE(same(page(), address_form(true, "a.test",
                                        {row("Team docs", "docs.team.test:8443"),
                                         row("Wiki", "localhost:3000")})));
}

// ---- the start failure ----

TEST_F(StartPage, StartFailureShowsWhyTheListCouldNotBeHad) {
  // A rejected list shows its string, or fallback_error for anything else. A resolved list the
  // page cannot render shows the engine's own message instead.
  const struct {
    const char* name;
    bool ok;
    Value answer;
    std::optional<std::string> shown;  // none: the engine's own message of a failed rendering
  } cases[] = {
      {"a text", false, "Couldn't read the list", "Couldn't read the list"},
      {"something else", false, Value{{"code", 7}}, fallback_error},
      {"a list that cannot be shown", true, nullptr, std::nullopt},
      {"a list without recent entries", true, Value{{"current", nullptr}, {"cloud", nullptr}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProgram scripted;
    // ok picks whether the answer resolves or rejects the command.
    c.ok ? scripted.resolve("workspaces", c.answer) : scripted.reject("workspaces", c.answer);
    load();
    wait_for_heading("Mivon couldn't start");
    Value shown = page();
    // The engine's message is only checked to be present and different from fallback_error, then
    // blanked so the rest of the state can be compared.
    if (!c.shown) {
      const std::string message = shown["muted"].get<std::string>();
      EXPECT_FALSE(message.empty());
      EXPECT_NE(message, fallback_error);
      shown["muted"] = "";
    }
    EXPECT_TRUE(same(shown, start_failure(c.shown.value_or(""))));
  }
}

// ---- the document and its policy ----

TEST_F(StartPage, DocumentHoldsTheMarkAndAnEmptyCardUntilTheListComes) {
  // Holding the list keeps the document as it is before the card renders.
  program.hold("workspaces");
  open(main, *url::parse("app://localhost/index.html"));
  // Waiting for the call means the page's script has run up to asking for the list.
  ASSERT_EQ(program.calls("workspaces", 1).size(), 1u);
  const auto document = run(main, R"js(
    const body = document.body;
    const page = body.children[0];
    const mark = page.querySelector('svg');
    const app = document.getElementById('app');
    const script = document.querySelector('script');
    const style = document.querySelector('link[rel=stylesheet]');
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      title: document.title,
      script: [script.type, script.getAttribute('src'), script.hasAttribute('crossorigin')],
      style: [style.getAttribute('href'), style.hasAttribute('crossorigin')],
      scripts: document.scripts.length,
      body: [...body.children].map((e) => e.tagName + '.' + e.className),
      page: [...page.children].map((e) => e.tagName.toLowerCase()),
      mark: [mark.getAttribute('role'), mark.getAttribute('aria-label'), mark.getAttribute('class'),
             mark.getAttribute('viewBox')],
      app: [app.tagName, app.getAttribute('aria-live'), app.childElementCount],
    };
  )js");
  ASSERT_TRUE(document.ok()) << document.error();
  // The card is empty and a polite live region. The page holds exactly one script, a module loaded
  // with crossorigin.
  EXPECT_TRUE(same(*document, {{"lang", "en"},
                               {"charset", "UTF-8"},
                               {"viewport", "width=device-width, initial-scale=1.0"},
                               {"title", "Mivon"},
                               {"script", {"module", "/assets/index-uK3fECbm.js", true}},
                               {"style", {"/assets/index-CjAZJ4wX.css", true}},
                               {"scripts", 1},
                               {"body", {"DIV.page"}},
                               {"page", {"svg", "main"}},
                               {"mark", {"img", "Mivon", "mark", "0 0 40 40"}},
                               {"app", {"MAIN", "polite", 0}}}));
  // Answering the held call before the test ends lets the page finish rendering.
  program.release("workspaces", true, view(nullptr, {}, cloud));
  wait_for_heading("Use a different server");
}

TEST_F(StartPage, PolicyCoversTheServedScriptAndNothingElseRuns) {
  program.resolve("workspaces", view(nullptr, {team}, cloud));
  program.reject("open_workspace", "down");
  program.resolve("forget_workspace", view(nullptr, {}, cloud));
  // The policy is read from the response header of the page itself.
  load();
  // The policy's hash source is that of the script as served, placeholder filled in.
  const auto served = run(main, R"js(
    const csp = (await fetch(location.href)).headers.get('Content-Security-Policy');
    const script = await (await fetch('/assets/index-uK3fECbm.js')).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', script));
    const text = new TextDecoder().decode(script);
    return {csp, hash: "'sha256-" + btoa(String.fromCharCode(...digest)) + "'",
            placeholder: text.includes('@MIVON_')};
  )js");
  ASSERT_TRUE(served.ok()) << served.error();
  // The hash is computed from the bytes served, not written down, so the policy is checked to name
  // exactly that script.
  const std::string hash = (*served)["hash"].get<std::string>();
  EXPECT_EQ((*served)["csp"], "default-src 'self'; script-src 'self' " + hash +
                                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                  "connect-src 'self' ipc: http://ipc.localhost");
  // No placeholder token is left in the served script.
  EXPECT_EQ((*served)["placeholder"], false);

  // Every state the page goes through raises no violation of the policy and sets no style
  // attribute; an inline script is refused.
  ASSERT_TRUE(
      run(main,
          "window.violations = []; window.styled = 0;"
          "document.addEventListener('securitypolicyviolation',"
          "  (e) => window.violations.push(e.effectiveDirective));"
          "new MutationObserver((records) => { for (const r of records) {"
          "  if (r.type === 'attributes') window.styled++;"
          "  for (const n of r.addedNodes) {"
          "    if (n.nodeType === 1 && (n.hasAttribute('style') || n.querySelector('[style]'))) "
          "window.styled++;"
          "  } } }).observe(document.body, {subtree: true, childList: true, attributes: true,"
          "                                 attributeFilter: ['style']});"
          "return true;")
          .ok());
  // These steps walk the page through its states: the error under the field, forgetting the only
  // entry (the empty list removes the recent section), and the cloud button leading to the panel.
  type("a.test");
  submit();
  ASSERT_TRUE(wait_for(main, "document.querySelector('#app .error').textContent === 'down'"));
  click("Forget Team docs");
  ASSERT_TRUE(wait_for(main, "document.querySelector('#app .recent') === null"));
  click("Use Mivon cloud instead");
  wait_for_heading("Couldn't open Mivon cloud");
  // Style attributes still present at the end are counted as well.
  EXPECT_TRUE(same(*run(main,
                        "return {violations: window.violations,"
                        "  styled: window.styled + document.querySelectorAll('[style]').length};"),
                   {{"violations", Value::array()}, {"styled", 0}}));

  // The inline script gets 100 ms to run. It must not run, and it must add a script-src-elem
  // violation.
  const auto inline_script =
      run(main,
          "const s = document.createElement('script');"
          "s.textContent = 'window.inlineRan = true';"
          "document.body.appendChild(s);"
          "await new Promise((r) => setTimeout(r, 100));"
          "return {ran: window.inlineRan === true, violations: window.violations};");
  ASSERT_TRUE(inline_script.ok()) << inline_script.error();
  EXPECT_TRUE(same(*inline_script, {{"ran", false}, {"violations", {"script-src-elem"}}}));
}

// ---- appearance ----

// Restores GTK's appearance settings when a test ends, however it ends.
struct AppearanceReset {
  // The results are ignored, because a destructor cannot fail the test. Declared as a local in
  // each test body, it runs before the fixture is torn down.
  ~AppearanceReset() {
    (void)platform::gtk::set_prefer_dark_theme(the_app, false);
    (void)platform::gtk::set_enable_animations(the_app, true);
  }
};

// True while the page sees a dark colour-scheme preference.
constexpr char prefers_dark[] = "matchMedia('(prefers-color-scheme: dark)').matches";

TEST_F(StartPage, ColourSchemeFollowsGtksDarkThemePreference) {
  const struct {
    const char* variable;
    const char* light;
    const char* dark;
  } variables[] = {
      {"--app", "#fff", "#191919"},
      {"--sidebar", "#f8f8f7", "#202020"},
      {"--hover", "#37352f0f", "#ffffff0e"},
      {"--line", "#37352f1a", "#ffffff14"},
      {"--line-strong", "#37352f2e", "#ffffff24"},
      {"--fg", "#2f2e2b", "#e6e6e4"},
      {"--muted", "#6f6e69", "#9b9b97"},
      {"--faint", "#a3a29c", "#6b6b67"},
      {"--accent", "#6d5dfc", "#8b7eff"},
      {"--accent-soft", "#6d5dfc1f", "#8b7eff29"},
      {"--accent-fg", "#fff", "#fff"},
      {"--danger", "#e03e3e", "#ff6b6b"},
      {"--shadow", "0 1px 2px #0f0f0f0a, 0 4px 16px #0f0f0f14, 0 0 0 1px #0f0f0f0d",
       "0 1px 2px #0000004d, 0 8px 24px #0006, 0 0 0 1px #ffffff0f"},
  };
  // Declared first in the body, so it is destroyed last, after everything else the test made.
  const AppearanceReset reset;
  program.resolve("workspaces", view(nullptr, {team}, cloud));
  load();
  // One script reads every variable at once. Values are trimmed, since a custom property's
  // computed value can keep the whitespace written before it.
  const auto values = [&] {
    std::string script = "const style = getComputedStyle(document.documentElement); return {";
    for (const auto& v : variables) {
      script += js(v.variable) + ": style.getPropertyValue(" + js(v.variable) + ").trim(),";
    }
    return *run(main, script + "};");
  };
  // The expected objects are built from the same table, keyed by variable name.
  Value light;
  Value dark;
  for (const auto& v : variables) {
    light[v.variable] = v.light;
    dark[v.variable] = v.dark;
  }
  EXPECT_EQ(*run(main, std::string("return ") + prefers_dark + ";"), false);
  // The page declares support for both schemes.
  EXPECT_EQ(*run(main, "return getComputedStyle(document.documentElement).colorScheme;"),
            "light dark");
  EXPECT_TRUE(same(values(), light));

  // The preference reaches the page that is already shown.
  ASSERT_TRUE(platform::gtk::set_prefer_dark_theme(the_app, true).ok());
  ASSERT_TRUE(wait_for(main, prefers_dark));
  EXPECT_TRUE(same(values(), dark));
  // The dark --app value #191919 is rgb(25, 25, 25) on the card.
  EXPECT_EQ(*run(main, "return getComputedStyle(document.querySelector('#app')).backgroundColor;"),
            "rgb(25, 25, 25)");

  ASSERT_TRUE(platform::gtk::set_prefer_dark_theme(the_app, false).ok());
  // The change back reaches the shown page too.
  ASSERT_TRUE(wait_for(main, std::string("!") + prefers_dark));
  EXPECT_TRUE(same(values(), light));
}

TEST_F(StartPage, SpinnerTurnsSlowerWhenAnimationsAreOff) {
  const AppearanceReset reset;
  program.resolve("workspaces", view(team, {team}, cloud));
  // Held so the page stays in the opening state, where the spinner is shown.
  program.hold("open_workspace");
  constexpr char spinner[] =
      "const s = getComputedStyle(document.querySelector('#app .spinner'));"
      "return [s.animationDuration, s.animationTimingFunction, s.animationIterationCount,"
      "        matchMedia('(prefers-reduced-motion: reduce)').matches];";
  load();
  EXPECT_TRUE(same(*run(main, spinner), {"0.8s", "linear", "infinite", false}));

  // The engine takes the setting for new pages; it sends pages no change.
  ASSERT_TRUE(platform::gtk::set_enable_animations(the_app, false).ok());
  load();
  // With reduced motion the spinner turns three times slower, 2.4 s instead of 0.8 s.
  EXPECT_TRUE(same(*run(main, spinner), {"2.4s", "linear", "infinite", true}));
}

TEST_F(StartPage, LayoutFollowsTheStyleSheet) {
  program.resolve("workspaces", view(nullptr, {team}, cloud));
  // The form state with one recent entry, so the list's rules have elements to match.
  load();
  const struct {
    const char* selector;
    const char* property;
    const char* value;
  } cases[] = {
      {"body", "font-size", "14px"},
      {"body", "line-height", "21px"},
      {"body", "cursor", "default"},
      {"body", "-webkit-user-select", "none"},
      {"input", "-webkit-user-select", "text"},
      {".page", "padding-top", "48px"},
      {".page", "padding-left", "16px"},
      {".page", "flex-direction", "column"},
      {".mark", "width", "44px"},
      {".mark", "height", "44px"},
      {".mark", "margin-bottom", "20px"},
      {"main", "max-width", "380px"},
      {"main", "border-top-width", "1px"},
      {"main", "border-top-left-radius", "12px"},
      {"main", "padding-top", "20px"},
      {"main", "text-align", "center"},
      {"h1", "font-size", "20px"},
      {"h1", "font-weight", "600"},
      {"h1", "margin-bottom", "4px"},
      {".muted", "font-size", "13.5px"},
      {".muted", "margin-bottom", "16px"},
      {".muted", "overflow-wrap", "anywhere"},
      {"form", "display", "grid"},
      {"form", "row-gap", "8px"},
      {"form", "text-align", "left"},
      {"label", "font-size", "12.5px"},
      {"label", "font-weight", "500"},
      {"input", "height", "40px"},
      {"input", "border-top-left-radius", "8px"},
      {"input", "padding-left", "12px"},
      {"input", "background-color", "rgba(0, 0, 0, 0)"},
      {"input", "border-top-color", "rgb(109, 93, 252)"},  // focused: the accent
      {".error", "display", "none"},
      {".error", "font-size", "13px"},
      {"button[type=submit]", "height", "40px"},
      {"button[type=submit]", "margin-top", "4px"},
      {"button[type=submit]", "background-color", "rgb(109, 93, 252)"},
      {"button[type=submit]", "color", "rgb(255, 255, 255)"},
      {"button[type=submit]", "font-weight", "500"},
      {".link", "font-size", "12.5px"},
      {".link", "font-weight", "400"},
      {".link", "margin-top", "12px"},
      {".link", "padding-top", "4px"},
      {".recent", "margin-top", "20px"},
      {".recent", "padding-top", "16px"},
      {".recent", "border-top-width", "1px"},
      {".recent h2", "font-size", "12px"},
      {".recent h2", "font-weight", "500"},
      {".recent h2", "text-align", "left"},
      {".recent ul", "list-style-type", "none"},
      {".row", "display", "flex"},
      {".row", "border-top-left-radius", "8px"},
      {".entry", "padding-top", "8px"},
      {".entry", "padding-left", "10px"},
      {".name", "text-overflow", "ellipsis"},
      {".host", "font-size", "12.5px"},
      {".host", "white-space", "nowrap"},
      {".forget", "width", "28px"},
      {".forget", "height", "28px"},
      {".forget", "font-size", "18px"},
      {".forget", "margin-right", "6px"},
      {".forget", "opacity", "0"},
  };
  // One script returns every value in the order of `cases`. The trailing comma it leaves is valid
  // in a JS array.
  std::string script =
      "const v = (s, p) => getComputedStyle(document.querySelector(s)).getPropertyValue(p); return "
      "[";
  for (const auto& c : cases) script += "v(" + js(c.selector) + ", " + js(c.property) + "),";
  const auto values = run(main, script + "];");
  ASSERT_TRUE(values.ok()) << values.error();
  // Compared by index, naming the selector and property on a mismatch.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*values)[i], cases[i].value) << cases[i].selector << " " << cases[i].property;
  }

  // The mark sits 20 px above the card, and the card is as wide as it may be.
  const auto boxes = run(main,
                         "const mark = document.querySelector('.mark').getBoundingClientRect();"
                         "const card = document.querySelector('main').getBoundingClientRect();"
                         "return [card.top - mark.bottom, card.width];");
  // The 20 px gap matches the mark's bottom margin, and the 380 px width is the card's max-width.
  EXPECT_TRUE(same(*boxes, {20, 380}));
}

TEST_F(StartPage, ErrorPanelButtonsSitInARow) {
  program.resolve("workspaces", view(team, {team}, cloud));
  program.reject("open_workspace", "down");
  load();
  wait_for_heading("Couldn't open Team docs");
  // The last number is the difference between the card's left and right margins around the
  // buttons; 0 means the row is centred.
  const auto row = run(main,
                       "const actions = document.querySelector('.actions');"
                       "const [a, b] = actions.querySelectorAll('button');"
                       "const s = getComputedStyle(actions);"
                       "const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();"
                       "const card = document.querySelector('main').getBoundingClientRect();"
                       "return [s.display, s.justifyContent, rb.left - ra.right, ra.top === rb.top,"
                       "  Math.round((ra.left - card.left) - (card.right - rb.right)),"
                       "  getComputedStyle(a).height, getComputedStyle(a).borderTopColor];");
  // The buttons are 8 px apart, level, 36 px high and centred in the card.
  EXPECT_TRUE(same(*row, {"flex", "center", 8, true, 0, "36px", "rgba(55, 53, 47, 0.18)"}));
}

// ---- pictures ----

std::filesystem::path snapshot_path(const std::string& name) {
  // The directory comes from the build and is created on every call if it is missing.
  std::filesystem::create_directories(MIVON_SNAPSHOT_DIR);
  return std::filesystem::path(MIVON_SNAPSHOT_DIR) / (name + ".png");
}

TEST_F(StartPage, SnapshotsInLightAndDark) {
  const AppearanceReset reset;
  const struct {
    const char* name;
    bool dark;
    std::uint32_t background;  // the page's own colour, away from the glow at the top
  } schemes[] = {{"light", false, 0xf8f8f7}, {"dark", true, 0x202020}};
  for (const auto& scheme : schemes) {
    SCOPED_TRACE(scheme.name);
    // The preference is set before the page loads, and the wait below confirms the page sees it.
    ASSERT_TRUE(platform::gtk::set_prefer_dark_theme(the_app, scheme.dark).ok());
    ScriptedProgram scripted;
    scripted.resolve("workspaces",
                     view(nullptr,
                          {team, wiki,
                           workspace("https://a-very-long-host-name.example.org",
                                     "A workspace with a rather long name that is cut")},
                          cloud));
    scripted.reject("open_workspace",
                    "Couldn't reach nowhere.test. Check the address and your connection.");
    load();
    ASSERT_TRUE(wait_for(main, std::string(scheme.dark ? "" : "!") + prefers_dark));
    type("nowhere.test");
    submit();
    ASSERT_TRUE(wait_for(main, "document.querySelector('#app .error').textContent !== ''"));
    const auto shot = platform::gtk::take_snapshot(
        main, snapshot_path(std::string("start-page-form-") + scheme.name));
    ASSERT_TRUE(shot.ok()) << shot.error();
    // Wider than the 380 px card.
    EXPECT_GT(shot->width, 400);
    // A pixel near the bottom-left corner, away from the glow at the top.
    EXPECT_EQ(shot->at(2, shot->height - 3), scheme.background);

    // A second scripting for the panel state, made while `scripted` is still alive.
    ScriptedProgram panel;
    panel.resolve("workspaces", view(team, {team}, cloud));
    panel.reject("open_workspace",
                 "Couldn't reach docs.team.test:8443. Check the address and your connection.");
    load();
    wait_for_heading("Couldn't open Team docs");
    ASSERT_TRUE(platform::gtk::take_snapshot(
                    main, snapshot_path(std::string("start-page-panel-") + scheme.name))
                    .ok());
  }
}

// ---- with the program's own commands ----

TEST(StartPageWithTheProgram, ListsTheWorkspacesThroughTheBridge) {
  // No fixture and no ScriptedProgram, so the workspaces command is answered by the program
  // through the real bridge.
  const platform::Window main = get_main_window(the_app);
  ASSERT_NE(main, nullptr);
  open(main, *url::parse("app://localhost/index.html?choose"));
  // With choose the page always shows the form. This heading means the program's answer named a
  // cloud workspace.
  ASSERT_TRUE(wait_for(
      main, "document.querySelector('#app h1')?.textContent === 'Use a different server'"));
  // Only buttons that are direct children of the card are counted, so the submit button inside the
  // form and the recent entries do not appear.
  const auto buttons = run(
      main, "return [...document.querySelectorAll('#app > button')].map((b) => b.textContent);");
  EXPECT_TRUE(same(*buttons, {"Use Mivon cloud instead"}));
}

}  // namespace
}  // namespace mivon::integration
