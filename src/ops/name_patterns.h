// Choosing entries by name, as tar chooses the members to extract: a pattern
// selects the entries whose whole name it matches, and everything below a
// folder whose name it matches. Shell wildcards: '*' any run of characters,
// '/' included; '?' any one character; "[...]" one of a set, with ranges
// and '!' or '^' for the characters not in it; '\' takes the next character
// as it is. A leading "./" or '/', and a trailing '/', of the pattern or the
// name do not count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarlix {

// Whether pattern selects the entry called name.
bool PatternSelects(std::string_view pattern, std::string_view name);

// A set of patterns that remembers which of them selected an entry.
class NamePatterns {
 public:
  explicit NamePatterns(std::vector<std::string> patterns);

  bool Empty() const { return patterns_.empty(); }
  // Whether any pattern selects name (every name when there is none).
  bool Selects(std::string_view name);
  // The patterns that have selected nothing so far, in the order given.
  std::vector<std::string> Unused() const;

 private:
  std::vector<std::string> patterns_;
  std::vector<bool> used_;
  std::vector<bool> plain_;  // whether the pattern has no wildcard
};

}  // namespace quarlix
