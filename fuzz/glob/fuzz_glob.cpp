// Input: pattern, a zero byte, subject. Both dialects compile and match without
// a fault, and a pattern matches the text it describes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/glob/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view subject = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  const velmor::glob::Glob address = velmor::glob::Glob::compile_address(pattern);
  (void)address.matches(subject);
  // Every "*" written as some run of characters gives a text the pattern matches.
  std::string instance;
  for (const char c : pattern) {
    if (c == '*') {
      instance.append(subject.substr(0, 3));
    } else {
      instance.push_back(c);
    }
  }
  if (!address.matches(instance)) std::abort();

  const auto label = velmor::glob::Glob::compile_label(pattern);
  if (label) {
    (void)label->matches(subject);
    if (pattern.find_first_of("*?[") == std::string_view::npos && !label->matches(pattern)) std::abort();
  } else if (label.error().text.empty()) {
    std::abort();
  }
  return 0;
}
