// What the program gets from the host and gives back to it beyond files: its
// arguments, its console and its standard streams.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quarlix::platform {

// The program's arguments in the form paths take here: argv as it is on POSIX
// hosts; on Windows the wide command line as UTF-8 (argv is in the ANSI code
// page there and loses characters it cannot show).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes text, held as paths are, to stream when stream is an interactive
// console that shows characters rather than bytes (Windows), so that a person
// sees the characters the text names. False, with nothing written, when
// stream is anything else: then the caller writes the bytes themselves.
bool WriteToConsole(std::FILE* stream, std::string_view text);

// Whether standard output is a terminal (not a file or a pipe).
bool StandardOutputIsTerminal();
// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

// Makes standard output take bytes as they are: on Windows, where it is
// opened in text mode, "\n" would otherwise become "\r\n"; nothing elsewhere.
void WriteStandardOutputAsBytes();

// Makes a write to a closed pipe fail with an error instead of ending the
// process, so that a run whose reader went away still puts its files in place.
void IgnoreBrokenPipe();

}  // namespace quarlix::platform
