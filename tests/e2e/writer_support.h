// Shared by the end-to-end tests of the writing operations: runs under a file
// size limit (a full disk), background runs, and a user's view of a tree on disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/e2e_support.h"

namespace quarlix::e2e {

// Runs the binary in workDir with a file size limit of limitBytes and SIGXFSZ
// ignored, so a write past the limit fails as on a full disk. POSIX only.
RunResult RunWithFileSizeLimit(const std::filesystem::path& workDir,
                               const std::vector<std::string>& args, uint64_t limitBytes);

// The temporary files a writer may leave beside an archive in directory.
std::vector<std::string> TemporaryFiles(const std::filesystem::path& directory);

// The stored names of a listing's rows, in order.
std::vector<std::string> ListedNames(const std::string& out);

// Where two trees of regular files first differ, "" if they hold the same
// files with the same bytes: a missing or extra file, or a file's path and the
// offset of its first differing byte. Files are compared piece by piece, never
// held whole. Paths whose first component begins with a dot are left out of want.
std::string FirstTreeDifference(const std::filesystem::path& got,
                                const std::filesystem::path& want);
// The offset of the first differing byte of two byte strings and their
// sizes, "" if they are equal.
std::string FirstByteDifference(std::string_view got, std::string_view want);

// How a background run is started.
struct StartOptions {
  std::vector<std::string> prefix = {};  // words run before the binary (e.g. setpriv ...)
  int stdoutFd = -1;                     // standard output: this descriptor, else a pipe
  bool terminal = false;                 // standard output: a pseudo-terminal in raw mode
  int stderrFd = -1;                     // standard error: this descriptor, else the test's
};

// A pseudo-terminal in raw mode (bytes as written, no "\r" added): its two
// ends, or false. The caller closes both.
bool OpenRawTerminal(int& master, int& slave);

// What can be read from fd without waiting.
std::string ReadAvailable(int fd);

// A run of the binary in the background, through the launcher where one is
// set (QUARLIX_TEST_LAUNCHER). Finish waits for it and collects what it
// printed (nothing when stdoutFd was given), line ends as "\n".
class BackgroundRun {
 public:
  BackgroundRun(const std::filesystem::path& workDir, const std::vector<std::string>& args,
                const StartOptions& options = {});
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Whether the process is still running after waiting up to milliseconds.
  bool StillRunningAfter(int milliseconds);
  void Kill();
  // The exit code, or 128 + the signal that ended it.
  RunResult Finish();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool done_ = false;
  int status_ = 0;
};

// The words that run the binary as an unprivileged user where the tests run
// as root (setpriv), none otherwise.
std::vector<std::string> AsUnprivilegedUser();

}  // namespace quarlix::e2e
