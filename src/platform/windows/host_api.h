// What the Windows units of the platform layer share: the Win32 headers,
// handles as the layer stores them, and paths as the wide API takes them.
//
// Paths inside Quarlix are UTF-8, as names are stored in archives. A path that
// is not valid UTF-8 comes from an archive written by a program that stored
// names in its ANSI code page (0xE9 for an e with an acute accent): it is
// decoded with the ANSI code page instead, so that such a name comes out as it
// went in. Names read from the host are handed out as UTF-8. Paths whose full
// form is too long for the classic limit are made absolute and given the
// "\\?\" prefix.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace quarlix::platform::windows {

constexpr intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a listing or an attribute query shows for anything but a plain file.
constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

inline HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

inline intptr_t Stored(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

inline OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

inline FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// text as UTF-16, each part between separators decoded on its own (as UTF-8
// when it is valid UTF-8, else in the ANSI code page), so that a folder of a
// name has the same name as on its own when another part of the name is in
// the code page.
std::wstring Widen(std::string_view text);

// A name from the host, as UTF-8.
std::string Narrow(const wchar_t* text, size_t length);

// path as the wide API takes it. A path that is long once made absolute
// (relative paths are taken from the current folder) is given in that absolute
// form, which also turns '/' into '\\' and resolves "." and ".." (the "\\?\"
// form does neither), with the prefix, so that it is not cut at MAX_PATH.
std::wstring HostPath(const std::string& path);

// Opens path for the File constructors; an invalid handle on failure.
inline HANDLE OpenFile(const std::string& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(HostPath(path).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Removes the file at path if it is a regular file that no living process
// holds locked (see File::TryLock): the temporary file of a run that died.
// False if nothing was removed.
bool RemoveAbandonedFile(const std::string& path);

}  // namespace quarlix::platform::windows
