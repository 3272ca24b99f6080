/*
 * Runs the binary under test as a child process and compares what it leaves behind.
 * RunWithFileSizeLimit runs it to the end with standard output piped and a file size limit set.
 * BackgroundRun forks it with standard output going to a pipe, a raw pseudo-terminal or a caller's
 * descriptor. StillRunningAfter and Kill may come before Finish, which drains the output and reaps
 * the child; done_ and status_ make sure it is reaped once. The tree and byte comparisons return
 * the first difference as text, "" when there is none.
 */
#include "e2e/writer_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

namespace quarlix::e2e {

namespace fs = std::filesystem;

RunResult RunWithFileSizeLimit(const fs::path& workDir, const std::vector<std::string>& args,
                               uint64_t limitBytes) {
  const char* binary = std::getenv("QUARLIX_TEST_BINARY");
  // The environment variable, when set, replaces the built-in binary path.
  const std::string program = binary != nullptr ? binary : QUARLIX_BINARY;
  int pipeFds[2];
  // Without a pipe nothing is run and a default result is returned.
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must close its write end, or read below would never see end of file once the child
  // exits.
  close(pipeFds[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by SIGKILL (9) reports 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> TemporaryFiles(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // Matches ".tmp" anywhere in the name, e.g. "out.qlx.tmp1"; subdirectories are not searched.
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

// The stored names of a listing, in order.
std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  const size_t header = out.find(kListHeader);
  size_t at = header + kListHeader.size();
  // Rows run from just after the header up to the first empty line or the last complete line.
  for (size_t end; (end = out.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    const std::string row = out.substr(at, end - at);
    // Trailing digits and spaces are cut: "data/a.txt   13   5" gives "data/a.txt", and a name
    // ending in digits loses them too.
    names.push_back(row.substr(0, row.find_last_not_of(" 0123456789", row.size() - 1) + 1));
  }
  return names;
}

namespace {

std::set<std::string> RegularFiles(const fs::path& root, bool withoutDotted) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    // A path starting with '.' is a dotted first component, so files inside dotted folders are
    // dropped along with dotted files.
    if (!entry.is_regular_file() || (withoutDotted && relative.front() == '.')) continue;
    files.insert(relative);
  }
  return files;
}

}  // namespace

std::string FirstTreeDifference(const fs::path& got, const fs::path& want) {
  // Dotted files are kept on the got side only, so one that was extracted shows up as an extra
  // file.
  const auto gotFiles = RegularFiles(got, false);
  const auto wantFiles = RegularFiles(want, true);
  for (const auto& name : wantFiles) {
    if (!gotFiles.contains(name)) return "missing file '" + name + "'";
  }
  for (const auto& name : gotFiles) {
    if (!wantFiles.contains(name)) return "extra file '" + name + "'";
  }
  for (const auto& name : wantFiles) {
    std::ifstream a(got / name, std::ios::binary);
    std::ifstream b(want / name, std::ios::binary);
    char pieceA[65536];
    char pieceB[65536];
    // A 100000-byte file is read as pieces of 65536, 34464 and 0 bytes, so offset goes from 0 to
    // 65536 before the final empty read.
    for (uint64_t offset = 0;;) {
      a.read(pieceA, sizeof pieceA);
      b.read(pieceB, sizeof pieceB);
      const auto countA = static_cast<size_t>(a.gcount());
      const auto countB = static_cast<size_t>(b.gcount());
      const std::string difference = FirstByteDifference({pieceA, countA}, {pieceB, countB});
      if (!difference.empty()) {
        return "file '" + name + "' from offset " + std::to_string(offset) + ": " + difference;
      }
      // Equal pieces have equal counts, so an empty piece means both files ended.
      if (countA == 0) break;
      offset += countA;
    }
  }
  return "";
}

// "abc" against "abd" gives offset 2 with sizes 3 and 3; "ab" against "abc" gives offset 2 with
// sizes 2 and 3.
std::string FirstByteDifference(std::string_view got, std::string_view want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "";
  return "first difference at offset " + std::to_string(at) + " (sizes " +
         std::to_string(got.size()) + " and " + std::to_string(want.size()) + ")";
}

BackgroundRun::BackgroundRun(const fs::path& workDir, const std::vector<std::string>& args,
                             const StartOptions& options) {
  const char* binary = std::getenv("QUARLIX_TEST_BINARY");
  // The path is made absolute before the child changes directory, so a relative binary path can
  // still be found.
  const std::string program = fs::absolute(binary != nullptr ? binary : QUARLIX_BINARY).string();
  // Prefix words such as AsUnprivilegedUser's come first, then the launcher, then the binary.
  std::vector<std::string> command = options.prefix;
  if (const char* launcher = std::getenv("QUARLIX_TEST_LAUNCHER");
      launcher != nullptr && *launcher != '\0') {
    ::setenv("WINEDEBUG", "-all", /*overwrite=*/0);  // its diagnostics are not the tool's
    command.emplace_back(launcher);
  }
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  int readEnd = -1;
  int writeEnd = options.stdoutFd;
  if (options.terminal) {
    if (!OpenRawTerminal(readEnd, writeEnd)) return;
  } else if (writeEnd < 0) {
    int fds[2];
    // O_CLOEXEC keeps the spare ends out of the child; the dup2 copy on descriptor 1 does not
    // carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // Exit 126 marks a setup failure, and 127 a failed exec.
    if (::chdir(workDir.c_str()) != 0 || ::dup2(writeEnd, 1) < 0) ::_exit(126);
    if (options.stderrFd >= 0 && ::dup2(options.stderrFd, 2) < 0) ::_exit(126);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // The parent drops its copy of the writing end, unless it belongs to the caller, so the read
  // side ends when the child does.
  if (writeEnd != options.stdoutFd) ::close(writeEnd);
  out_ = readEnd;
}

BackgroundRun::~BackgroundRun() {
  // A test that stops early still kills and reaps its child.
  if (pid_ > 0 && !done_) {
    Kill();
    Finish();
  }
  if (out_ >= 0) ::close(out_);
}

bool BackgroundRun::StillRunningAfter(int milliseconds) {
  // Checks every 10 ms: with 50 ms that makes six checks, and with 0 it still checks once.
  for (int waited = 0; waited <= milliseconds; waited += 10) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      done_ = true;
      return false;
    }
    ::usleep(10000);
  }
  return true;
}

// Kill does not reap the child; Finish must follow.
void BackgroundRun::Kill() { ::kill(pid_, SIGKILL); }

RunResult BackgroundRun::Finish() {
  RunResult result;
  if (pid_ <= 0) return result;
  if (out_ >= 0) {
    char buffer[4096];
    for (;;) {
      // A terminal reports EIO once the process has ended: only poll while it runs.
      pollfd fd = {out_, POLLIN, 0};
      // When nothing arrives for 100 ms, the loop looks at whether the child has ended.
      if (::poll(&fd, 1, 100) <= 0) {
        if (done_ || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
          done_ = true;
          // A last check without waiting picks up output written just before the exit.
          if (::poll(&fd, 1, 0) <= 0) break;
        }
        continue;
      }
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // End of file on a pipe, or EIO on a terminal, ends reading.
      if (got <= 0) break;
      result.out.append(buffer, static_cast<size_t>(got));
    }
  }
  if (!done_) ::waitpid(pid_, &status_, 0);
  done_ = true;
  result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  if (const char* crlf = std::getenv("QUARLIX_TEST_CRLF");
      crlf != nullptr && std::string_view(crlf) == "1") {
    std::erase(result.out, '\r');
  }
  return result;
}

bool OpenRawTerminal(int& master, int& slave) {
  // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  slave = -1;
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw;
  if (slave < 0 || ::tcgetattr(slave, &raw) != 0) return false;
  ::cfmakeraw(&raw);
  return ::tcsetattr(slave, TCSANOW, &raw) == 0;
}

std::string ReadAvailable(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    pollfd ready = {fd, POLLIN, 0};
    // A zero timeout returns as soon as nothing is waiting.
    if (::poll(&ready, 1, 0) <= 0) return bytes;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

std::vector<std::string> AsUnprivilegedUser() {
  // Without root no prefix is needed; as root, setpriv switches to the given user and group IDs
  // and drops supplementary groups.
  if (::geteuid() != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

}  // namespace quarlix::e2e
