// The program's arguments, console and standard streams on Windows hosts.
#include "platform/program.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cwchar>

#include "platform/windows/host_api.h"

namespace quarlix::platform {

using windows::Handle;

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
  for (int i = 0; i < wideCount; ++i)
    arguments.push_back(windows::Narrow(wide[i], std::wcslen(wide[i])));
  // The runtime reads \" as a quote inside the argument, so the folder typed
  // as "D:\x y\" arrives as D:\x y". No Windows name holds a quote: a lone
  // argument that ends with one gets back the backslash it ended with.
  if (arguments.size() == 2 && arguments[1].size() > 1 && arguments[1].back() == '"') {
    arguments[1].back() = '\\';
  }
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
  const std::wstring wide = windows::Widen(text);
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

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void IgnoreBrokenPipe() {
  // A write to a closed pipe fails with an error on Windows; nothing to change.
}

void WriteStandardOutputAsBytes() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace quarlix::platform
