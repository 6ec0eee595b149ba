// The object that answers a page's call: one answer only, and an answer even when nobody gives
// one, so that a page never waits forever.

#include "platform/command.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mivon::platform {
namespace {

struct Answer {
  bool ok = false;
  json::Value value;
};

// Keeps every answer the sink receives, so that a second one shows.
struct Recorder {
  std::vector<Answer> answers;
  Responder responder() {
    return Responder([this](bool ok, const json::Value& value) { answers.push_back({ok, value}); });
  }
};

TEST(Responder, OnlyTheFirstAnswerCountsAcrossCopies) {
  Recorder recorder;
  {
    const Responder first = recorder.responder();
    const Responder copy = first;  // NOLINT(performance-unnecessary-copy-initialization)
    copy.resolve(json::Value{{"n", 1}});
    first.reject(std::string("too late"));
    copy.resolve(2);
  }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_TRUE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].value, (json::Value{{"n", 1}}));
}

TEST(Responder, DroppedUnansweredAnswersWithAnError) {
  Recorder recorder;
  {
    const Responder first = recorder.responder();
    {
      const Responder copy = first;  // a copy going away is not the end of the call
    }
    EXPECT_TRUE(recorder.answers.empty());
  }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].value, "the command ended without an answer");
}

TEST(Responder, DroppedInsideADiscardedTaskStillAnswers) {
  // The shape of a call whose task never ran: the last copy lives in a closure that is thrown away.
  Recorder recorder;
  std::optional<std::function<void()>> task;
  task.emplace([responder = recorder.responder()] { responder.resolve(nullptr); });
  std::thread([&] { task.reset(); }).join();
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].value, "the command ended without an answer");
}

TEST(Responder, AnsweredThenDroppedAnswersOnce) {
  Recorder recorder;
  recorder.responder().reject(std::string("no"));
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].value, "no");
}

// A call moved into a task leaves an empty responder behind: answering through it must neither
// reach the page nor use up the one answer that the task's responder still owes.
TEST(Responder, ALeftBehindResponderAnswersNothingAndTakesNoAnswer) {
  Recorder recorder;
  Responder left = recorder.responder();
  const Responder moved = std::move(left);
  left.reject(std::string("from the old place"));  // NOLINT(bugprone-use-after-move)
  const Responder empty;
  empty.resolve(1);
  EXPECT_TRUE(recorder.answers.empty());

  moved.resolve(2);
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_TRUE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].value, 2);
}

}  // namespace
}  // namespace mivon::platform
