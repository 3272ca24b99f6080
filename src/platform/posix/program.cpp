// The program's arguments, console and standard streams on POSIX hosts.
#include "platform/program.h"

#include <signal.h>
#include <unistd.h>

namespace quarlix::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A POSIX terminal shows the bytes it is given in its own character set.
bool WriteToConsole(std::FILE*, std::string_view) { return false; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void WriteStandardOutputAsBytes() {}

}  // namespace quarlix::platform
