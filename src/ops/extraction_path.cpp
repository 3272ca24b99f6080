#include "ops/extraction_path.h"

#include <algorithm>

#include "base/messages.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// A stored name's components are split at either slash on every host, so that
// a name is judged the same wherever it is extracted.
bool IsNameSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrivePrefix(std::string_view name) {
  return name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':';
}

}  // namespace

bool HasParentComponent(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsNameSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string_view StripRoot(std::string_view name) {
  for (;;) {
    if (!name.empty() && IsNameSeparator(name.front())) {
      name.remove_prefix(1);
    } else if (HasDrivePrefix(name) && name.size() > 2 && IsNameSeparator(name[2])) {
      name.remove_prefix(2);
    } else {
      return name;
    }
  }
}

bool ClimbsOut(std::string_view name) {
  // "C:..\\x" climbs out of the current folder of drive C: on Windows: refused
  // on every host, as an archive may travel.
  const std::string_view path = StripRoot(name);
  return HasParentComponent(name) || (HasDrivePrefix(path) && HasParentComponent(path.substr(2)));
}

bool NamesADevice(std::string_view component) {
  // Windows reads the name up to its first dot, without the spaces at its end.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() < 3 || base.size() > 7) return false;
  std::string lower(base);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" || lower == "conin$" ||
      lower == "conout$") {
    return true;
  }
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  const std::string_view digit = std::string_view(lower).substr(3);
  // A superscript digit in UTF-8, or as the single byte of the ANSI code page
  // that a name which is not UTF-8 is read in (1252 and its kin).
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3" || digit == "\xB9" || digit == "\xB2" ||
         digit == "\xB3";
}

std::optional<MessageId> ExtractionRefusal(std::string_view name) {
  if (ClimbsOut(name)) return MessageId::kUnsafeEntryName;
  const std::string_view path = StripRoot(name);
  // Left in a name on Windows, a ':' would write a drive-relative path or a
  // stream of another file.
  if (!platform::ColonIsAPlainCharacter() && path.find(':') != std::string_view::npos) {
    return MessageId::kColonInEntryName;
  }
  // A device's name would open the device instead of making a file or folder.
  if (platform::ReservesDeviceNames()) {
    for (size_t start = 0; start <= path.size();) {
      size_t end = start;
      while (end < path.size() && !IsNameSeparator(path[end])) ++end;
      if (NamesADevice(path.substr(start, end - start))) return MessageId::kDeviceNameInEntryName;
      start = end + 1;
    }
  }
  return std::nullopt;
}

void CheckExtractionName(std::string_view name) {
  if (const auto refusal = ExtractionRefusal(name)) Fail(*refusal, name);
}

std::string_view ParentFolder(std::string_view path) {
  const size_t at = platform::FinalComponentAt(path);
  return path.substr(0, at == 0 ? 0 : at - 1);
}

std::string_view FinalComponent(std::string_view path) {
  return path.substr(platform::FinalComponentAt(path));
}

std::string ExtractionKey(std::string_view path, bool folded) {
  const char separators[] = {'/', platform::HostSeparator(), '\0'};
  std::string key;
  key.reserve(path.size());
  while (!path.empty()) {
    const size_t end = std::min(path.find_first_of(separators), path.size());
    std::string_view component = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    std::string foldedComponent;
    if (folded) {
      foldedComponent = platform::FoldName(component);
      component = foldedComponent;
    }
    if (component.empty() || component == ".") continue;
    if (!key.empty()) key.push_back('/');
    key.append(component);
  }
  return key;
}

std::string ExtractedFileKey(std::string_view name) {
  return ExtractionKey(StripRoot(name), platform::FoldsNames());
}

}  // namespace quarlix
