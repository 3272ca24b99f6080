// The platform layer on Windows hosts, through the wide (UTF-16) Win32 API.
//
// Paths inside Quarlix are UTF-8, as names are stored in archives. A path that
// is not valid UTF-8 comes from an archive written by a program that stored
// names in its ANSI code page (0xE9 for an e with an acute accent): it is
// decoded with the ANSI code page instead, so that such a name comes out as it
// went in. Names read from the host are handed out as UTF-8. Paths too long
// for the classic limit are made absolute and given the "\\?\" prefix.
//
// A File holds a HANDLE opened for synchronous I/O. ReadFile and WriteFile with
// an OVERLAPPED offset move the file pointer of such a handle, so ReadAt and
// WriteAt put it back afterwards.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names its own ReplaceFileA/W "ReplaceFile"; ours is a different function.
#undef ReplaceFile

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include "fs/platform.h"

namespace quarlix::platform {
namespace {

constexpr intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call moves: their counts are 32-bit, and a
// smaller piece keeps a single call within what every device accepts.
constexpr size_t kMaxTransfer = size_t{1} << 30;

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

intptr_t Stored(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

DWORD Piece(size_t remaining) { return static_cast<DWORD>(std::min(remaining, kMaxTransfer)); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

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

// text as UTF-16, each part between separators decoded on its own, so that a
// folder of a name has the same name as on its own when another part of the
// name is in the code page.
std::wstring Widen(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsSeparator(text[i])) continue;
    AppendWide(text.substr(start, i - start), wide);
    if (i < text.size()) wide.push_back(static_cast<wchar_t>(text[i]));
    start = i + 1;
  }
  return wide;
}

// A name from the host, as UTF-8.
std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size = static_cast<int>(std::min<size_t>(length, INT32_MAX));
  const int narrow = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return {};
  std::string result(static_cast<size_t>(narrow), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, size, result.data(), narrow, nullptr, nullptr);
  return result;
}

// Paths at least this long get the "\\?\" form: a folder's path must leave
// room for an 8.3 name below MAX_PATH.
constexpr size_t kLongPath = MAX_PATH - 12;

// path as the wide API takes it. A long path is made absolute (which also
// turns '/' into '\\' and resolves "." and "..", as the "\\?\" form does
// neither) and prefixed, so that it is not cut at MAX_PATH.
std::wstring HostPath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.size() < kLongPath || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

std::optional<int64_t> Position(HANDLE handle) {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return std::nullopt;
  return position.QuadPart;
}

bool MoveTo(HANDLE handle, int64_t position) {
  LARGE_INTEGER target;
  target.QuadPart = position;
  return ::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) != 0;
}

// Opens path for the File constructors; an invalid handle on failure.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(HostPath(path).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Advisory locks cover one byte far past the end of any archive: Windows
// locks are enforced on reads and writes, and this byte is never read or
// written, so a lock keeps out only the runs that ask for it.
constexpr uint64_t kLockOffset = uint64_t{1} << 62;

bool LockHandle(HANDLE handle, DWORD flags) {
  OVERLAPPED at = At(kLockOffset);
  return ::LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

}  // namespace

char HostSeparator() { return '\\'; }

bool ColonIsAPlainCharacter() { return false; }

// The C runtime's entry that splits the wide command line, as it does for wmain.
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand,
                              StartupInfo* startup);

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int wideCount = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo startup = {0};
  if (__wgetmainargs(&wideCount, &wide, &environment, 0, &startup) < 0 || wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < wideCount; ++i) arguments.push_back(Narrow(wide[i], std::wcslen(wide[i])));
  return arguments;
}

namespace {

// The console behind stream, or nullptr when stream is a file, a pipe or
// anything else.
HANDLE ConsoleOf(std::FILE* stream) {
  const intptr_t os = ::_get_osfhandle(::_fileno(stream));
  if (os == -1) return nullptr;
  const HANDLE handle = Handle(os);
  DWORD mode = 0;
  if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

}  // namespace

bool WriteToConsole(std::FILE* stream, std::string_view text) {
  // Standard output, written to most, is looked at once.
  static const HANDLE standardOutput = ConsoleOf(stdout);
  const HANDLE handle = stream == stdout ? standardOutput : ConsoleOf(stream);
  if (handle == nullptr) return false;
  // What the C runtime still holds goes first, in order.
  std::fflush(stream);
  const std::wstring wide = Widen(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD put = 0;
    const auto piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    if (!::WriteConsoleW(handle, wide.data() + done, piece, &put, nullptr) || put == 0) break;
    done += put;
  }
  return true;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void IgnoreBrokenPipe() {
  // A write to a closed pipe fails with an error on Windows; nothing to change.
}

bool RemoveAbandonedFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(HostPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  const HANDLE handle = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool abandoned = LockHandle(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
  ::CloseHandle(handle);
  return abandoned && ::DeleteFileW(HostPath(path).c_str()) != 0;
}

FileStatus QueryStatus(const std::string& path) {
  FileStatus status;
  // Opening the path follows symbolic links and junctions to their target, as
  // stat does; a directory opens only with backup semantics.
  const std::wstring hostPath = HostPath(path);
  const HANDLE handle = ::CreateFileW(hostPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      status.kind = FileStatus::Kind::kOther;  // a console, pipe or other device name
    } else if (::GetFileInformationByHandle(handle, &info)) {
      status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? FileStatus::Kind::kDirectory
                        : FileStatus::Kind::kRegular;
      status.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
      status.identity = {info.dwVolumeSerialNumber,
                         (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
      status.links = info.nNumberOfLinks;
    }
    ::CloseHandle(handle);
    if (status.kind != FileStatus::Kind::kUnreadable) return status;
  }
  // A file that another process holds without sharing cannot be opened, but its
  // attributes can still be read; it has no identity then. A link whose target
  // could not be opened stays unreadable.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(hostPath.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return status;
  }
  status.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? FileStatus::Kind::kDirectory
                    : FileStatus::Kind::kRegular;
  status.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return status;
}

bool PathExists(const std::string& path) {
  // The attributes of a link are its own, so a dangling link exists too.
  return ::GetFileAttributesW(HostPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Symbolic links are rare on Windows and need privileges to make: an archive
// path is taken as it stands.
std::string ResolveLinks(const std::string& path) { return path; }

bool MakeDirectory(const std::string& path) {
  return ::CreateDirectoryW(HostPath(path).c_str(), nullptr) != 0;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(HostPath(path).c_str()) != 0; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return ::MoveFileExW(HostPath(from).c_str(), HostPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

struct DirectoryListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  bool open = false;
  bool pending = false;  // data holds a name not handed out yet
  WIN32_FIND_DATAW data;
};

DirectoryListing::DirectoryListing(const std::string& path) : state_(std::make_unique<State>()) {
  std::string pattern = path;
  if (pattern.empty() || !IsSeparator(pattern.back())) pattern.push_back('\\');
  pattern.push_back('*');
  state_->find = ::FindFirstFileW(HostPath(pattern).c_str(), &state_->data);
  if (state_->find != INVALID_HANDLE_VALUE) {
    state_->open = true;
    state_->pending = true;
  } else {
    // Only a directory with nothing in it at all (a drive's root) matches no name.
    state_->open = ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }
}

DirectoryListing::~DirectoryListing() {
  if (state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
}

bool DirectoryListing::IsOpen() const { return state_->open; }

bool DirectoryListing::Next(std::string& name, bool& isPlainFile) {
  if (state_->find == INVALID_HANDLE_VALUE) return false;
  if (!state_->pending && !::FindNextFileW(state_->find, &state_->data)) return false;
  state_->pending = false;
  name = Narrow(state_->data.cFileName, std::wcslen(state_->data.cFileName));
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  isPlainFile = (state_->data.dwFileAttributes & kNotPlain) == 0;
  return true;
}

FileStatus DirectoryListing::StatusOf(const std::string&, const std::string& path) const {
  return QueryStatus(path);
}

std::optional<File> File::OpenForReading(const std::string& path) {
  // Without backup semantics a directory does not open; the check below is for
  // hosts that let it through all the same.
  const HANDLE handle = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  File file(Stored(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return file;
}

std::optional<File> File::OpenForUpdate(const std::string& path) {
  const HANDLE handle = OpenFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(Stored(handle));
}

std::optional<File> File::CreateNew(const std::string& path) {
  const HANDLE handle = OpenFile(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(Stored(handle));
}

std::optional<File> File::CreateScratch(const std::string& path) {
  const HANDLE handle =
      ::CreateFileW(HostPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(Stored(handle));
}

File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_.load()) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
    handle_ = other.handle_;
    error_ = other.error_.load();
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
}

size_t File::Read(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), static_cast<char*>(buffer) + done, Piece(size - done), &got,
                    nullptr)) {
      error_ = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t File::ReadAt(uint64_t offset, void* buffer, size_t size) {
  const auto position = Position(Handle(handle_));
  if (!position) {
    error_ = true;
    return 0;
  }
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), static_cast<char*>(buffer) + done, Piece(size - done), &got,
                    &at)) {
      // A read that starts at or past the end fails with this code instead of
      // reading nothing.
      if (::GetLastError() != ERROR_HANDLE_EOF) error_ = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  if (!MoveTo(Handle(handle_), *position)) error_ = true;
  return done;
}

bool File::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    if (!::WriteFile(Handle(handle_), static_cast<const char*>(data) + done, Piece(size - done),
                     &put, nullptr) ||
        put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  const auto position = Position(Handle(handle_));
  if (!position) return false;
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD put = 0;
    if (!::WriteFile(Handle(handle_), static_cast<const char*>(data) + done, Piece(size - done),
                     &put, &at) ||
        put == 0) {
      break;
    }
    done += put;
  }
  return MoveTo(Handle(handle_), *position) && done == size;
}

std::optional<uint64_t> File::Size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Handle(handle_), &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool File::Truncate(uint64_t size) {
  // SetEndOfFile cuts at the file pointer; the pointer is put back afterwards.
  const auto position = Position(Handle(handle_));
  if (!position || size > static_cast<uint64_t>(INT64_MAX) ||
      !MoveTo(Handle(handle_), static_cast<int64_t>(size))) {
    return false;
  }
  const bool cut = ::SetEndOfFile(Handle(handle_)) != 0;
  return MoveTo(Handle(handle_), *position) && cut;
}

bool File::Sync() { return ::FlushFileBuffers(Handle(handle_)) != 0; }

void File::StartWriteback(uint64_t, uint64_t) {
  // Windows has no call that starts writing without waiting; Sync does it all.
}

void File::CopyPermissionsFrom(const std::string&) {
  // Access rights live in the ACL, which a new file inherits from its
  // directory. The only permission bit, read-only, is not worth copying: a
  // read-only file cannot be replaced by a move.
}

void File::SetPermissions(uint32_t) {
  // Access rights live in the ACL, which a new file inherits from its folder.
}

void File::SetOwner(uint32_t, uint32_t) {
  // Owners live in the security descriptor, which a new file takes from its folder.
}

bool File::Lock(LockKind kind) {
  return LockHandle(Handle(handle_), kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
}

void File::ReleaseWhereReplacingNeedsIt() {
  // MoveFileEx refuses to replace a file that is open, even one shared for deletion.
  if (handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
  handle_ = kNoHandle;
}

bool File::TryLock() {
  return LockHandle(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

std::optional<FileIdentity> File::Identity() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Handle(handle_), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool File::Close() {
  const HANDLE handle = Handle(handle_);
  handle_ = kNoHandle;
  return ::CloseHandle(handle) != 0;
}

// A folder on Windows is its path: every call goes by name. Reparse points
// (symbolic links, junctions) on the way below the current directory are
// refused outright, as their target is not checked.
std::optional<Folder> Folder::Open(const std::string& path) {
  std::string named = path;
  if (!named.empty() && !IsSeparator(named.back())) named.push_back('\\');
  return Folder(0, std::move(named));
}

Folder::Reach Folder::OpenBelow(const std::string& base, const std::string& relativePath,
                                std::optional<Folder>& folder) {
  folder.reset();
  std::string prefix = base;
  if (!prefix.empty() && !IsSeparator(prefix.back())) prefix.push_back('\\');
  size_t start = 0;
  while (start < relativePath.size()) {
    size_t end = relativePath.find_first_of("/\\", start);
    if (end == std::string::npos) end = relativePath.size();
    const std::string name = relativePath.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    prefix += name;
    const std::wstring hostPath = HostPath(prefix);
    DWORD attributes = ::GetFileAttributesW(hostPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      ::CreateDirectoryW(hostPath.c_str(), nullptr);
      attributes = ::GetFileAttributesW(hostPath.c_str());
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Reach::kThroughLinkOutside;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Reach::kFailed;
    }
    prefix += '\\';
  }
  folder = Folder(0, prefix);
  return Reach::kOpened;
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  handle_ = other.handle_;
  path_ = std::move(other.path_);
  return *this;
}

Folder::~Folder() = default;

std::optional<File> Folder::CreateNew(const std::string& name) const {
  return File::CreateNew(path_ + name);
}

std::optional<FileIdentity> Folder::IdentityOf(const std::string& name) const {
  const HANDLE handle = ::CreateFileW(
      HostPath(path_ + name).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  std::optional<FileIdentity> identity;
  if (::GetFileInformationByHandle(handle, &info)) {
    identity = FileIdentity{info.dwVolumeSerialNumber,
                            (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }
  ::CloseHandle(handle);
  return identity;
}

bool Folder::Replace(const std::string& from, const std::string& to) const {
  return ReplaceFile(path_ + from, path_ + to);
}

bool Folder::Remove(const std::string& name) const { return RemoveFile(path_ + name); }

Folder::Existing Folder::Inspect(const std::string& name) const {
  Existing existing;
  const std::string path = path_ + name;
  const DWORD attributes = ::GetFileAttributesW(HostPath(path).c_str());
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotPlain) != 0) return existing;
  const HANDLE handle = OpenFile(path, GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    existing.kind = Existing::Kind::kNotWritable;
    return existing;
  }
  ::CloseHandle(handle);
  existing.kind = Existing::Kind::kWritable;
  return existing;
}

}  // namespace quarlix::platform
