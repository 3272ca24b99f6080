#include "ops/name_patterns.h"

#include <utility>

namespace quarlix {
namespace {

// The name or pattern without what does not count: leading "./" and '/', and
// trailing '/'.
std::string_view Trimmed(std::string_view text) {
  for (;;) {
    if (text.substr(0, 2) == "./") {
      text.remove_prefix(2);
    } else if (!text.empty() && text.front() == '/') {
      text.remove_prefix(1);
    } else {
      break;
    }
  }
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Whether the pattern element at pattern[at] (not '*') matches c; next is
// set to the element after it.
bool ElementMatches(std::string_view pattern, size_t at, char c, size_t& next) {
  const char first = pattern[at];
  if (first == '?') {
    next = at + 1;
    return true;
  }
  if (first == '\\' && at + 1 < pattern.size()) {
    next = at + 2;
    return pattern[at + 1] == c;
  }
  if (first == '[') {
    size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool found = false;
    bool closed = false;
    for (bool firstInSet = true; i < pattern.size(); firstInSet = false) {
      if (pattern[i] == ']' && !firstInSet) {
        closed = true;
        ++i;
        break;
      }
      const auto low = static_cast<unsigned char>(pattern[i]);
      if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
        const auto high = static_cast<unsigned char>(pattern[i + 2]);
        const auto byte = static_cast<unsigned char>(c);
        if (low <= byte && byte <= high) found = true;
        i += 3;
      } else {
        if (pattern[i] == c) found = true;
        ++i;
      }
    }
    // A '[' without its ']' is a '[' like any other character.
    if (closed) {
      next = i;
      return found != negated;
    }
  }
  next = at + 1;
  return first == c;
}

// Whether pattern matches the whole of name: the usual walk that goes back
// to the last '*' on a mismatch, so that no input makes it take long.
bool MatchesWhole(std::string_view pattern, std::string_view name) {
  size_t at = 0;
  size_t in = 0;
  size_t starAt = std::string_view::npos;
  size_t starIn = 0;
  while (in < name.size()) {
    if (at < pattern.size()) {
      if (pattern[at] == '*') {
        starAt = ++at;
        starIn = in;
        continue;
      }
      size_t next = 0;
      if (ElementMatches(pattern, at, name[in], next)) {
        at = next;
        ++in;
        continue;
      }
    }
    if (starAt == std::string_view::npos) return false;
    at = starAt;
    in = ++starIn;
  }
  while (at < pattern.size() && pattern[at] == '*') ++at;
  return at == pattern.size();
}

// Whether pattern has no wildcard and no escape: it matches only itself.
bool IsPlain(std::string_view pattern) {
  for (const char c : pattern) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') return false;
  }
  return true;
}

// Whether the trimmed pattern selects the trimmed name.
bool TrimmedPatternSelects(std::string_view pattern, bool plain, std::string_view name) {
  // A plain pattern names the entry or a folder of it: no need to walk it.
  if (plain) {
    return name.starts_with(pattern) &&
           (name.size() == pattern.size() || (!pattern.empty() && name[pattern.size()] == '/'));
  }
  if (MatchesWhole(pattern, name)) return true;
  // A folder of the name: the name up to one of its '/'.
  for (size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    if (slash > 0 && MatchesWhole(pattern, name.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace

bool PatternSelects(std::string_view pattern, std::string_view name) {
  return TrimmedPatternSelects(Trimmed(pattern), IsPlain(Trimmed(pattern)), Trimmed(name));
}

NamePatterns::NamePatterns(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), used_(patterns_.size(), false) {
  for (const std::string& pattern : patterns_) plain_.push_back(IsPlain(Trimmed(pattern)));
}

bool NamePatterns::Selects(std::string_view name) {
  if (patterns_.empty()) return true;
  bool selected = false;
  name = Trimmed(name);
  for (size_t index = 0; index < patterns_.size(); ++index) {
    if (TrimmedPatternSelects(Trimmed(patterns_[index]), plain_[index], name)) {
      used_[index] = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<std::string> NamePatterns::Unused() const {
  std::vector<std::string> unused;
  for (size_t index = 0; index < patterns_.size(); ++index) {
    if (!used_[index]) unused.push_back(patterns_[index]);
  }
  return unused;
}

}  // namespace quarlix
