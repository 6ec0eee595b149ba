// A window refuses bad arguments before its shell sees them, with the same answer from every
// thread: here on the in-memory shell; the real shell is held to the same table in the
// integration tests.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_shell.h"

namespace mivon {
namespace {

using platform::LogicalPosition;
using platform::LogicalSize;
using testing::MemoryShell;
using testing::MemoryWindow;

// NaN and infinity let the table check that non-finite numbers are refused.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// operation is the entry an allowed call must append to the window's call log; allowed says
// whether the call should succeed.
struct Case {
  std::string name;  // for failure messages
  std::string operation;  // as the in-memory window records it
  std::function<Result<void>(platform::AppWindow&)> call;
  bool allowed;
};

// std::to_string prints six decimals, so size(1280, 820, true) is named "set_size
// 1280.000000x820.000000".
Case size(double width, double height, bool allowed) {
  return {"set_size " + std::to_string(width) + "x" + std::to_string(height), "set_size",
          [=](platform::AppWindow& w) { return w.set_size(LogicalSize{width, height}); }, allowed};
}

Case position(double x, double y, bool allowed) {
  return {"set_position " + std::to_string(x) + "," + std::to_string(y), "set_position",
          [=](platform::AppWindow& w) { return w.set_position(LogicalPosition{x, y}); }, allowed};
}

Case zoom(double factor, bool allowed) {
  return {"set_zoom " + std::to_string(factor), "set_zoom",
          [=](platform::AppWindow& w) { return w.set_zoom(factor); }, allowed};
}

// Titles are named by byte count, not by text, because some hold a NUL or bytes that are not
// UTF-8.
Case title(const std::string& text, bool allowed) {
  return {"set_title of " + std::to_string(text.size()) + " bytes", "set_title",
          [=](platform::AppWindow& w) { return w.set_title(text); }, allowed};
}

Case script(const std::string& text, bool allowed) {
  return {"eval of " + std::to_string(text.size()) + " bytes", "eval",
          [=](platform::AppWindow& w) { return w.eval(text); }, allowed};
}

// A nullopt count means no badge and is named "none".
Case badge(std::optional<std::int64_t> count, bool allowed) {
  return {"set_badge_count " + (count ? std::to_string(*count) : std::string("none")),
          "set_badge_count", [=](platform::AppWindow& w) { return w.set_badge_count(count); },
          allowed};
}

// Rules the table encodes: sizes must be finite and above zero in both dimensions, fractions below
// 1 pass and 1e300 is refused; positions may be negative but must be finite and not huge; zoom
// must be finite and positive; titles and scripts must be valid UTF-8, and titles may not hold a
// NUL; badge counts must not be negative. The table is built once and shared by both tests.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      size(1280, 820, true),
      size(1, 1, true),
      size(0.5, 0.5, true),
      size(0, 0, false),
      size(0, 600, false),
      size(800, 0, false),
      size(-800, 600, false),
      size(nan, 600, false),
      size(800, inf, false),
      size(1e300, 600, false),
      position(0, 0, true),
      position(-200, -100.5, true),
      position(nan, 0, false),
      position(0, -inf, false),
      position(1e300, 0, false),
      zoom(1.0, true),
      zoom(0.5, true),
      zoom(2.0, true),
      zoom(0, false),
      zoom(-1, false),
      zoom(nan, false),
      zoom(inf, false),
      title("Mivon", true),
      title("", true),
      title("Notes \xE2\x80\x94 Mivon", true),
      title(std::string("Mi\0von", 6), false),
      title("Mivon \xFF", false),
      title("\xC3", false),
      script("document.title", true),
      script("'\xE2\x80\x94'", true),
      script("'\xED\xA0\x80'", false),  // an encoded surrogate is not UTF-8
      badge(std::nullopt, true),
      badge(0, true),
      badge(4294967295, true),
      badge(-1, false),
  };
  return all;
}

// Each test gets a fresh shell, so call logs and windows never carry over between tests.
class WindowArguments : public ::testing::Test {
 protected:
  // Builds a window labelled label on an https start address and returns its in-memory handle, or
  // nullptr if the build failed.
  std::shared_ptr<MemoryWindow> build(const std::string& label) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.address = *url::parse("https://docs.example.com/start");
    spec.inner_size = {1280, 820};
    EXPECT_TRUE(shell->build_window(std::move(spec)).ok());
    return shell->memory_window(label);
  }

  std::shared_ptr<MemoryShell> shell = MemoryShell::create();
};

// All cases run in order on one window, so the check uses the growth of the call log: an allowed
// call adds exactly one entry naming its operation, while a refused call adds none and must carry
// a non-empty error.
TEST_F(WindowArguments, BadArgumentsAreRefusedBeforeTheShellSeesThem) {
  const auto window = build("main");
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto before = window->state().calls.size();
    const auto result = c.call(*window);
    EXPECT_EQ(result.ok(), c.allowed) << result.error();
    const auto calls = window->state().calls;
    if (c.allowed) {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), c.operation);
    } else {
      EXPECT_FALSE(result.error().empty());
      EXPECT_EQ(calls.size(), before) << "the shell saw " << calls.back();
    }
  }
}

// Each case runs once here and once on a new thread, joined before its result is read; the ok
// flags must agree and, on refusal, so must the error texts.
TEST_F(WindowArguments, AWorkerGetsTheSameAnswerAsTheMainThread) {
  const auto window = build("main");
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto here = c.call(*window);
    std::optional<Result<void>> there;
    std::thread([&] { there = c.call(*window); }).join();
    ASSERT_TRUE(there.has_value());
    EXPECT_EQ(there->ok(), here.ok());
    if (!here.ok()) {
      EXPECT_EQ(there->error(), here.error());
    }
  }
}

// Addresses from servers and links reach navigate(); only web pages and the start page's own
// origin may be shown.
TEST_F(WindowArguments, NavigateGoesOnlyToWebPagesAndTheLocalOrigin) {
  // Scheme and host compare case-insensitively; app is accepted only with host localhost and no
  // port, and every other scheme is refused. A refused navigation must leave both the navigation
  // list and the current address unchanged.
  const auto window = build("main");
  ASSERT_NE(window, nullptr);
  const struct {
    const char* address;
    bool allowed;
  } table[] = {
      {"http://docs.example.com/p/1", true},
      {"https://docs.example.com/p/1?x=1#top", true},
      {"HTTPS://DOCS.EXAMPLE.COM/", true},
      {"app://localhost/index.html", true},
      {"javascript:alert(document.cookie)", false},
      {"JavaScript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"about:blank", false},
      {"ftp://files.example.com/a.txt", false},
      {"ipc://localhost/x", false},
      {"app://evil.example.com/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"blob:https://docs.example.com/0b6c3a0e", false},
      {"ws://docs.example.com/socket", false},
      {"mivon://open?x=1", false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.address);
    const auto address = url::parse(row.address);
    ASSERT_TRUE(address.has_value());
    const auto before = window->state();
    const auto result = window->navigate(*address, platform::LoadBy::user);
    EXPECT_EQ(result.ok(), row.allowed) << result.error();
    const auto after = window->state();
    if (row.allowed) {
      ASSERT_FALSE(after.navigations.empty());
      EXPECT_EQ(after.navigations.back().href(), address->href());
    } else {
      EXPECT_EQ(after.navigations.size(), before.navigations.size());
      // Assumes the window has a current address from its start page.
      EXPECT_EQ(after.url->href(), before.url->href());
    }
  }
}

// A new window's first address passes the same check, since servers and links name it too.
TEST_F(WindowArguments, ANewWindowOpensOnlyOnWebPagesAndTheLocalOrigin) {
  // A refused first address fails with one fixed message, and the window never exists under its
  // label.
  for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x"}) {
    SCOPED_TRACE(address);
    platform::WindowSpec spec;
    spec.label = std::string("window-") + address;
    spec.address = *url::parse(address);
    const auto built = shell->build_window(std::move(spec));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "a window shows only http, https and app://localhost pages");
    EXPECT_EQ(shell->window(std::string("window-") + address), nullptr);
  }
  // No build reached the shell's record, so the refusal happened before the shell saw the spec; an
  // https address and a local path still build.
  EXPECT_TRUE(shell->window_builds().empty());
  EXPECT_NE(build("web"), nullptr);  // https
  platform::WindowSpec local;
  local.label = "local";
  local.address = platform::LocalPath{"index.html"};
  EXPECT_TRUE(shell->build_window(std::move(local)).ok());
}

}  // namespace
}  // namespace mivon
