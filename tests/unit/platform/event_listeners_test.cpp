// Listeners that pages register through the bridge: who may remove them and who receives events,
// when several frames of different origins share one web view.

#include "platform/event_listeners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace mivon::platform {
namespace {

// Two origins, the top page's and an embedded frame's, both acting within the same view.
constexpr char page[] = "https://chat.example.com";
constexpr char frame[] = "https://widgets.example.net";

// Flattens receivers into view and handler pairs, sorted so expectations do not depend on the
// order receivers come back in.
std::vector<std::pair<std::string, std::uint64_t>> deliveries(
    const ListenerRegistry& registry, const std::string& event,
    const std::optional<std::string>& to = std::nullopt) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const Delivery& d : registry.receivers(event, to)) out.emplace_back(d.view, d.handler);
  std::sort(out.begin(), out.end());
  return out;
}

using Deliveries = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(ListenerRegistry, AFrameCannotRemoveThePagesListener) {
  ListenerRegistry registry;
  // A view receives only once a page has committed in it, so each test commits one first.
  registry.page_committed("main", page);
  // listen takes the view, the caller's origin, the event, an optional target view and the handler
  // number.
  registry.listen("main", page, "update-installed", std::nullopt, 1);
  registry.unlisten("main", frame, "update-installed", 1);  // the frame guesses the number
  EXPECT_EQ(deliveries(registry, "update-installed"), (Deliveries{{"main", 1}}));

  registry.unlisten("main", page, "update-installed", 1);
  EXPECT_EQ(deliveries(registry, "update-installed"), Deliveries{});
}

TEST(ListenerRegistry, AFrameRemovesOnlyItsOwnListenerOfTheSameNumber) {
  ListenerRegistry registry;
  registry.page_committed("main", page);
  registry.listen("main", page, "ping", std::nullopt, 3);
  // Same event and number but a different origin makes a separate listener, so the frame's
  // unlisten removes only its own.
  registry.listen("main", frame, "ping", std::nullopt, 3);
  registry.unlisten("main", frame, "ping", 3);
  EXPECT_EQ(deliveries(registry, "ping"), (Deliveries{{"main", 3}}));
}

TEST(ListenerRegistry, EventsReachOnlyListenersOfThePagesOrigin) {
  // A frame's listener would run the top page's handler of that number.
  ListenerRegistry registry;
  registry.page_committed("main", page);
  // The frame's listener is accepted but never delivered, because its origin differs from the page
  // committed in main.
  registry.listen("main", frame, "ping", std::nullopt, 1);
  registry.listen("main", page, "ping", std::nullopt, 2);
  EXPECT_EQ(deliveries(registry, "ping"), (Deliveries{{"main", 2}}));
  EXPECT_EQ(deliveries(registry, "ping", "main"), (Deliveries{{"main", 2}}));
}

TEST(ListenerRegistry, ANewPageDropsTheOldListenersAndTheOldOrigin) {
  ListenerRegistry registry;
  registry.page_committed("main", page);
  registry.listen("main", page, "ping", std::nullopt, 1);
  // Committing a page of another origin drops every listener the view had.
  registry.page_committed("main", frame);
  EXPECT_EQ(deliveries(registry, "ping"), Deliveries{});

  // A call of the page that left, arriving late, gets no deliveries in the new page.
  registry.listen("main", page, "ping", std::nullopt, 1);
  // The frame's origin is now the page's, so only this listener counts; the late one from the old
  // origin is never delivered.
  registry.listen("main", frame, "ping", std::nullopt, 2);
  EXPECT_EQ(deliveries(registry, "ping"), (Deliveries{{"main", 2}}));
}

TEST(ListenerRegistry, AListenerAskedForAgainIsKeptOnce) {
  ListenerRegistry registry;
  registry.page_committed("main", page);
  registry.listen("main", page, "ping", std::nullopt, 1);
  // Same view, origin, event and number as above, so it stays one listener, and this request's
  // target main replaces the earlier open target.
  registry.listen("main", page, "ping", "main", 1);
  // Another event, origin or number is another listener.
  registry.listen("main", page, "pong", std::nullopt, 1);
  registry.listen("main", frame, "ping", std::nullopt, 1);
  registry.listen("main", page, "ping", std::nullopt, 2);
  EXPECT_EQ(deliveries(registry, "ping"), (Deliveries{{"main", 1}, {"main", 2}}));
  // Handler 1 no longer reaches window-1, because its target became main; handler 2 has no target
  // and goes anywhere.
  EXPECT_EQ(deliveries(registry, "ping", "window-1"), (Deliveries{{"main", 2}}));
  EXPECT_EQ(deliveries(registry, "pong"), (Deliveries{{"main", 1}}));
}

TEST(ListenerRegistry, AViewWithoutAKnownPageReceivesNothing) {
  ListenerRegistry registry;
  // main has no committed page, so its listener never receives.
  registry.listen("main", page, "ping", std::nullopt, 1);
  EXPECT_EQ(deliveries(registry, "ping"), Deliveries{});
}

TEST(ListenerRegistry, ForgettingAViewEndsItsListeners) {
  ListenerRegistry registry;
  registry.page_committed("main", page);
  registry.page_committed("window-1", page);
  registry.listen("main", page, "ping", std::nullopt, 1);
  registry.listen("window-1", page, "ping", std::nullopt, 1);
  // forget_view removes main's listeners but leaves window-1's with the same number.
  registry.forget_view("main");
  EXPECT_EQ(deliveries(registry, "ping"), (Deliveries{{"window-1", 1}}));
}

struct TargetCase {
  const char* name;
  std::optional<std::string> to;
  Deliveries expected;
};

class ListenerTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ListenerTargets, EventsGoToTheirTargets) {
  ListenerRegistry registry;
  registry.page_committed("main", page);
  registry.page_committed("window-1", page);
  registry.listen("main", page, "ping", std::nullopt, 1);       // any target
  registry.listen("main", page, "ping", "window-1", 2);         // only for window-1
  registry.listen("window-1", page, "ping", "main", 3);         // only for main
  registry.listen("window-1", page, "other", std::nullopt, 4);  // another event
  // A targeted listener is delivered when the event goes to everyone or to its target; an
  // untargeted one always is.
  EXPECT_EQ(deliveries(registry, "ping", GetParam().to), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerTargets,
    ::testing::Values(TargetCase{"everyone", std::nullopt, {{"main", 1}, {"main", 2}, {"window-1", 3}}},
                      TargetCase{"main", "main", {{"main", 1}, {"window-1", 3}}},
                      TargetCase{"window1", "window-1", {{"main", 1}, {"main", 2}}},
                      TargetCase{"nobody", "window-9", {{"main", 1}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The shell's own commands take the caller's origin from the bridge, never from the arguments.
struct Answer {
  // Set by the responder, so a test can tell an unanswered call from a refused one.
  bool answered = false;
  bool ok = false;
  json::Value value;
};

// The responder captures answer by reference, so answer must outlive the call and its reply.
CommandCall call(const std::string& name, json::Value args, Answer& answer) {
  return CommandCall{name, std::move(args), nullptr,
                     Responder([&answer](bool ok, const json::Value& value) {
                       answer = Answer{true, ok, value};
                     })};
}

TEST(EventCommands, ListenAndUnlistenActForTheCallersOrigin) {
  ListenerRegistry registry;
  registry.page_committed("main", page);
  Answer answer;
  // The origin passed to handle_event_command, not anything in the arguments, decides whose
  // listener is made.
  ASSERT_TRUE(handle_event_command(registry, "main", page,
                                   call("core:event|listen", {{"event", "ping"}, {"handler", 5u}}, answer)));
  EXPECT_TRUE(answer.answered && answer.ok);
  EXPECT_EQ(deliveries(registry, "ping"), (Deliveries{{"main", 5}}));

  Answer from_frame;
  ASSERT_TRUE(handle_event_command(
      registry, "main", frame, call("core:event|unlisten", {{"event", "ping"}, {"handler", 5u}}, from_frame)));
  EXPECT_TRUE(from_frame.answered && from_frame.ok);  // nothing of its own to remove
  EXPECT_EQ(deliveries(registry, "ping"), (Deliveries{{"main", 5}}));

  Answer from_page;
  ASSERT_TRUE(handle_event_command(
      registry, "main", page, call("core:event|unlisten", {{"event", "ping"}, {"handler", 5u}}, from_page)));
  EXPECT_EQ(deliveries(registry, "ping"), Deliveries{});
}

TEST(EventCommands, RefusesBadArgumentsAndIgnoresOtherNames) {
  ListenerRegistry registry;
  Answer bad;
  ASSERT_TRUE(handle_event_command(registry, "main", page,
                                   call("core:event|listen", {{"event", "a b"}, {"handler", 1u}}, bad)));
  EXPECT_TRUE(bad.answered);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid args for command core:event|listen");

  Answer other;
  // A name outside the event commands returns false, meaning this handler did not take the call.
  EXPECT_FALSE(handle_event_command(registry, "main", page, call("core:window|close", {}, other)));
}

}  // namespace
}  // namespace mivon::platform
