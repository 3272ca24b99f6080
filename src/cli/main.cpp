// The quarlix executable: banner, command line, operations. The one place that
// prints a failure and ends the process.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/messages.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/console_events.h"
#include "cli/run_operations.h"
#include "platform/program.h"

namespace {

// Prints the failure's message and a line end, then ends the process with its
// exit code. A name in the message is shown as the console shows names.
[[noreturn]] void ReportFatal(quarlix::FatalError error, quarlix::Console& console) {
  if (error.Argument) error.Argument = console.Shown(*error.Argument);
  console.Write(error.Text());
  console.LineEnd();
  // Everything flushed here, so that the console's timer has nothing left to
  // flush while the exit closes the stream.
  console.Flush();
  std::exit(error.ExitCode);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away makes the remaining output fail, not the run:
  // the archive or the extracted files are still finished, and the exit code
  // says that the output was lost.
  quarlix::platform::IgnoreBrokenPipe();
  const bool onTerminal = quarlix::platform::StandardOutputIsTerminal();
  // Into a pipe or a file, rows go on in blocks of 64 KiB (see Console).
  if (!onTerminal) std::setvbuf(stdout, nullptr, _IOFBF, 64 << 10);
  quarlix::Console console(stdout, onTerminal);
  console.Banner();
  try {
    // Arguments in the form the platform layer takes paths in (UTF-8 on Windows).
    const std::vector<std::string> arguments = quarlix::platform::CommandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const quarlix::RunState state =
        quarlix::ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    // A run that waits for another says so to a person, on standard error
    // only, so that standard output stays what the run prints.
    quarlix::Console notices(stderr, /*onTerminal=*/true);
    quarlix::ConsoleEvents events(
        console, quarlix::platform::StandardErrorIsTerminal() ? &notices : nullptr);
    quarlix::RunOperations(state, events);
  } catch (const quarlix::FatalError& error) {
    ReportFatal(error, console);
  } catch (const std::bad_alloc&) {
    ReportFatal(quarlix::MakeFatal(quarlix::MessageId::kOutOfMemory), console);
  }
  console.Flush();
  return console.HadOutputError() ? 1 : 0;
}
