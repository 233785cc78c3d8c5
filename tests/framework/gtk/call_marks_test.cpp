/*
 * Tests how bridge call outcomes are remembered. An Outcome queues senders that wait for an
 * answer, gives its answer to all of them, and gives it at once to senders that come later; a text
 * longer than text_kept turns into a malformed-call failure. CallMarks maps a mark to its Outcome,
 * keeps the first Outcome given for a mark, and forgets the oldest marks beyond marks_kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/engine.hpp"
#include "framework/gtk/call_marks.hpp"

namespace velmor::framework::gtk {
namespace {

// Records each reply a Send delivers, as its success flag and its text.
struct Heard {
  std::vector<std::pair<bool, std::string>> answers;
  Send sender() {
    return [this](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
  }
};

TEST(Outcome, AnswersTheMessagesThatWaitedAndThoseThatComeLater) {
  Outcome outcome;
  Heard early, late;
  outcome.waiting.push_back(early.sender());
  outcome.waiting.push_back(early.sender());
  // answer empties waiting into both senders, and the later give is answered at once from the
  // stored result instead of being queued.
  outcome.answer(true, R"({"value":1})");
  outcome.give(late.sender());

  const std::vector<std::pair<bool, std::string>> expected(2, {true, R"({"value":1})"});
  EXPECT_EQ(early.answers, expected);
  EXPECT_EQ(late.answers, std::vector(1, expected.front()));
  EXPECT_TRUE(outcome.waiting.empty());
}

TEST(Outcome, AFailureIsRepeatedAsAFailureAndATextTooLongToKeepAsMalformed) {
  // The malformed reply is malformed_call_text encoded as a JSON string, and it is given as a
  // failure even when the original call succeeded.
  const std::string malformed = nlohmann::json(malformed_call_text).dump();
  struct Case {
    std::string name;
    bool ok;
    std::string text;
    std::pair<bool, std::string> given;
  };
  // A text of exactly text_kept bytes is kept as it is, while one byte more is not, so the limit
  // includes text_kept itself.
  const std::string longest(Outcome::text_kept, 'x');
  const std::string too_long(Outcome::text_kept + 1, 'x');
  const std::vector<Case> cases = {
      {"a refusal", false, R"("no such command")", {false, R"("no such command")"}},
      {"the longest text kept", true, longest, {true, longest}},
      {"a success too long to keep", true, too_long, {false, malformed}},
      {"a failure too long to keep", false, too_long, {false, malformed}},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    Heard waited, later;
    outcome.waiting.push_back(waited.sender());
    outcome.answer(c.ok, c.text);
    outcome.give(later.sender());
    EXPECT_TRUE(outcome.answered) << c.name;
    EXPECT_EQ(waited.answers, std::vector(1, c.given)) << c.name;
    EXPECT_EQ(later.answers, std::vector(1, c.given)) << c.name;
  }
}

TEST(CallMarks, FindsEachTakenMarkAndKeepsTheFirstOutcomeOfAMarkTakenTwice) {
  CallMarks marks;
  auto first = std::make_shared<Outcome>();
  auto second = std::make_shared<Outcome>();
  marks.took("a", first);
  marks.took("b", second);
  // A second took for mark "a" does not replace first, and an empty mark, never taken, finds
  // nothing.
  marks.took("a", std::make_shared<Outcome>());

  EXPECT_EQ(marks.taken("a"), first);
  EXPECT_EQ(marks.taken("b"), second);
  EXPECT_EQ(marks.taken("c"), nullptr);
  EXPECT_EQ(marks.taken(""), nullptr);
}

TEST(CallMarks, ForgetsTheOldestMarksBeyondTheLatestOnesKept) {
  CallMarks marks;
  std::vector<std::shared_ptr<Outcome>> outcomes;
  // With marks_kept + 2 marks taken, the two oldest, "0" and "1", are dropped, "2" is the oldest
  // kept, and the newest is marks_kept + 1.
  for (std::size_t i = 0; i < CallMarks::marks_kept + 2; ++i) {
    outcomes.push_back(std::make_shared<Outcome>());
    marks.took(std::to_string(i), outcomes.back());
  }
  EXPECT_EQ(marks.taken("0"), nullptr);
  EXPECT_EQ(marks.taken("1"), nullptr);
  EXPECT_EQ(marks.taken("2"), outcomes[2]);
  const std::string last = std::to_string(CallMarks::marks_kept + 1);
  EXPECT_EQ(marks.taken(last), outcomes.back());
}

}  // namespace
}  // namespace velmor::framework::gtk
