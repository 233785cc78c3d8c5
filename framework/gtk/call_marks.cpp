// What became of the calls the endpoint took, kept by their marks.

#include "framework/gtk/call_marks.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "framework/engine.hpp"

namespace velmor::framework::gtk {

// Sets the flags, then hands the answer to every Send queued so far; std::exchange empties
// `waiting` before any of them runs. Text longer than text_kept (64 KiB) is not stored, so `text`
// stays unset.
void Outcome::answer(bool success, const std::string& json_text) {
  answered = true;
  ok = success;
  if (json_text.size() <= text_kept) text = json_text;
  for (auto& send : std::exchange(waiting, {})) give(send);
}

// Without a kept text the caller gets a refusal with ok false, even for a call that succeeded: a
// 70 KiB answer is given again as malformed_call_text.
void Outcome::give(const Send& send) const {
  send(text ? ok : false, text ? *text : refusal_json(malformed_call_text));
}

// At 4096 marks the oldest is dropped before the new one goes in. A mark already taken keeps its
// first outcome and is not queued twice.
void CallMarks::took(std::string mark, std::shared_ptr<Outcome> outcome) {
  if (marks_.size() >= marks_kept) {
    taken_.erase(marks_.front());
    marks_.pop_front();
  }
  if (!taken_.emplace(mark, std::move(outcome)).second) return;
  marks_.push_back(std::move(mark));
}

}  // namespace velmor::framework::gtk
