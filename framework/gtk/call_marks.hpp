#pragma once

// The marks of the page calls the endpoint took and what became of each, so
// that a call sent again by message is answered instead of run twice.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmor::framework::gtk {

using Send = std::function<void(bool ok, std::string json_text)>;

// What became of a call the endpoint took. Should its request fail on the
// page's side after all, the relay sends it again by message: that message
// gets this answer instead of running the call a second time.
struct Outcome {
  static constexpr std::size_t text_kept = 64 * 1024;
  bool answered = false;
  bool ok = false;
  std::optional<std::string> text;  // kept when short
  std::vector<Send> waiting;

  void answer(bool success, const std::string& json_text);
  void give(const Send& send) const;
};

// The latest marks a window's endpoint took.
class CallMarks {
 public:
  static constexpr std::size_t marks_kept = 4096;

  void took(std::string mark, std::shared_ptr<Outcome> outcome);
  std::shared_ptr<Outcome> taken(const std::string& mark) const {
    auto found = taken_.find(mark);
    return found == taken_.end() ? nullptr : found->second;
  }

 private:
  std::deque<std::string> marks_;
  std::unordered_map<std::string, std::shared_ptr<Outcome>> taken_;
};

}  // namespace velmor::framework::gtk
