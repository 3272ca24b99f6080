#include "ops/extraction_path.h"

#include "base/messages.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool HasParentComponent(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void CheckExtractionName(std::string_view name) {
  if (HasParentComponent(name) || HasParentComponent(StripRoot(name))) {
    Fail(MessageId::kUnsafeEntryName, name);
  }
}

std::string_view StripRoot(std::string_view name) {
  for (;;) {
    if (!name.empty() && IsSeparator(name.front())) {
      name.remove_prefix(1);
    } else if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':') {
      name.remove_prefix(2);
    } else {
      return name;
    }
  }
}

std::string_view ParentFolder(std::string_view path) {
  const char separators[] = {'/', platform::HostSeparator(), '\0'};
  const auto end = path.find_last_of(separators);
  return path.substr(0, end == std::string_view::npos ? 0 : end);
}

std::string_view FinalComponent(std::string_view path) {
  const char separators[] = {'/', platform::HostSeparator(), '\0'};
  const auto end = path.find_last_of(separators);
  return end == std::string_view::npos ? path : path.substr(end + 1);
}

}  // namespace quarlix
