// Paths and names between Quarlix's UTF-8 and the wide Win32 API.
#include <algorithm>

#include "platform/paths.h"
#include "platform/windows/host_api.h"

namespace quarlix::platform::windows {
namespace {

// Whether text is well-formed UTF-8: no stray or missing continuation bytes,
// no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// One part of a path as UTF-16 appended to wide: decoded as UTF-8 when it is
// valid UTF-8, else in the ANSI code page.
void AppendWide(std::string_view part, std::wstring& wide) {
  if (part.empty()) return;
  const UINT codePage = IsUtf8(part) ? CP_UTF8 : CP_ACP;
  const int size = static_cast<int>(std::min<size_t>(part.size(), INT32_MAX));
  const int length = ::MultiByteToWideChar(codePage, 0, part.data(), size, nullptr, 0);
  if (length <= 0) return;
  const size_t at = wide.size();
  wide.resize(at + static_cast<size_t>(length));
  ::MultiByteToWideChar(codePage, 0, part.data(), size, wide.data() + at, length);
}

// Paths at least this long get the "\\?\" form: a folder's path must leave
// room for an 8.3 name below MAX_PATH.
constexpr size_t kLongPath = MAX_PATH - 12;

}  // namespace

std::wstring Widen(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !platform::IsSeparator(text[i])) continue;
    AppendWide(text.substr(start, i - start), wide);
    if (i < text.size()) wide.push_back(static_cast<wchar_t>(text[i]));
    start = i + 1;
  }
  return wide;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size = static_cast<int>(std::min<size_t>(length, INT32_MAX));
  const int narrow = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return {};
  std::string result(static_cast<size_t>(narrow), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, size, result.data(), narrow, nullptr, nullptr);
  return result;
}

std::wstring HostPath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.starts_with(L"\\\\?\\")) return wide;
  // The limit holds for the full path: a short name below a deep current
  // folder is as long as the current folder and the name together. The size
  // asked for first counts the closing zero.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed <= kLongPath) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

}  // namespace quarlix::platform::windows
