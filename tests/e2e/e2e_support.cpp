/*
 * Gives each test a private temporary sandbox and runs programs in it as child processes, checking
 * their output. SetUp creates the sandbox with the working directory three levels down, and
 * TearDown restores owner permissions before deleting it. Run, RunNative and RunCommandLine lead
 * through RunCommand to RunProcess, which forks, execs in the working directory with stdin on
 * /dev/null, and reads both pipes under a 60-second deadline. RunCommand retries a run the
 * launcher spoiled, fails on any standard-error output and strips "\r\n" when CRLF is expected;
 * the qlx runs call RunProcess directly and skip those checks. File helpers resolve paths against
 * work_, so they need SetUp first.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace quarlix::e2e {
namespace {

// Covers the whole run including reading both streams; once it passes the child gets SIGKILL.
constexpr auto kRunTimeout = std::chrono::seconds(60);

// An empty variable counts as unset, so QUARLIX_TEST_LAUNCHER= turns the launcher off.
const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string BinaryPath() {
  const char* configured = Environment("QUARLIX_TEST_BINARY");
  // Runs happen in the sandbox, so a relative path must be made absolute here.
  return fs::absolute(configured != nullptr ? configured : QUARLIX_BINARY).string();
}

bool ExpectCrlf() {
  const char* crlf = Environment("QUARLIX_TEST_CRLF");
  // Only the exact value "1" enables the check; "true" or "yes" leave it off.
  return crlf != nullptr && std::string_view(crlf) == "1";
}

std::string Describe(const std::vector<std::string>& args) {
  // Single quotes make empty arguments and spaces visible in failures: {"-l", ""} reads quarlix
  // '-l' ''.
  std::string text = "quarlix";
  for (const auto& arg : args) text += " '" + arg + "'";
  return text;
}

// Checks that every "\n" comes as "\r\n" and returns the text with "\n" only.
std::string FromCrlf(const std::string& raw, const std::string& description) {
  std::string text;
  text.reserve(raw.size());
  bool bareLineEnd = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Trace "a\r\nb": the '\r' at index 1 is skipped, the '\n' at index 2 follows a '\r' and is
    // not bare, giving "a\nb". A '\r' not followed by '\n' is kept.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) bareLineEnd = true;
    text += raw[i];
  }
  // One failure for the whole output, and the converted text is still returned so the caller's
  // comparisons still run.
  if (bareLineEnd) {
    ADD_FAILURE() << description << ": a line end is \"\\n\" without \"\\r\" in:\n" << raw;
  }
  return text;
}

// Gives the owner full access to everything below path, so that a test that
// took permissions away still leaves a sandbox that can be removed.
void MakeRemovable(const fs::path& path) {
  std::error_code ignored;
  // symlink_status keeps a link to a directory from being followed, so nothing outside the sandbox
  // is changed; plain files are left alone.
  if (!fs::is_directory(fs::symlink_status(path, ignored))) return;
  // Bits are added, not replaced, and this happens before iterating, since a directory without
  // read or execute cannot be listed.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator it(path, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    MakeRemovable(it->path());
  }
}

}  // namespace

bool UnderLauncher() { return Environment("QUARLIX_TEST_LAUNCHER") != nullptr; }

std::string TypeLine(uint32_t archiveType) {
  static constexpr const char* kDescriptions[] = {
      " (Straight forward)", " (Encrypted, not compressed)", " (Encrypted and compressed)"};
  std::string line = "ArchiveType\t\t: " + std::to_string(archiveType);
  // TypeLine(3) gives "ArchiveType\t\t: 3\n" with no description.
  if (archiveType < std::size(kDescriptions)) line += kDescriptions[archiveType];
  return line + "\n";
}

std::string CountLine(uint32_t fileCount) {
  return "FileCount\t\t: " + std::to_string(fileCount) + "\n\n";
}

std::string AddCountLine(uint32_t addCount) {
  return "Files to add\t: " + std::to_string(addCount) + "\n\n";
}

std::string Row(std::string_view name, uint64_t first, uint64_t second) {
  const auto rightAligned = [](uint64_t value) {
    std::string digits = std::to_string(value);
    // Values wider than 8 digits are not cut: 123456789 prints all nine and shifts the rest of the
    // row.
    return std::string(digits.size() < 8 ? 8 - digits.size() : 0, ' ') + digits;
  };
  std::string row(name);
  // Names of 62 characters or more are kept whole, so the first number follows them directly.
  if (row.size() < 62) row.append(62 - row.size(), ' ');
  return row + rightAligned(first) + rightAligned(second) + "\n";
}

void E2eTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "quarlix-e2e-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the directory, hence the mutable string.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  root_ = pattern;
  work_ = root_ / "o1" / "o2" / "work";
  fs::create_directories(work_);
}

void E2eTest::TearDown() {
  // Empty when SetUp failed before mkdtemp succeeded, so there is nothing to remove.
  if (root_.empty()) return;
  MakeRemovable(root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

RunResult E2eTest::RunNative(std::vector<std::string> args) {
  return RunBinary(args, /*native=*/true, {});
}

RunResult E2eTest::Run(std::vector<std::string> args, const fs::path& folder) {
  return RunBinary(args, /*native=*/false, folder);
}

RunResult E2eTest::RunCommandLine(const std::string& arguments) {
  const char* launcher = Environment("QUARLIX_TEST_LAUNCHER");
  if (launcher == nullptr) {
    ADD_FAILURE() << "RunCommandLine needs the launcher";
    return {};
  }
  // wine shows the Linux file system as drive Z:.
  const auto windowsPath = [](const fs::path& path) {
    // /tmp/s/a.bat becomes Z:\tmp\s\a.bat.
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };
  const fs::path batch = root_ / "command_line.bat";
  // "@" stops cmd from echoing the command line into the captured output.
  std::string line = "@";
  line += windowsPath(BinaryPath());
  line += ' ';
  // Appended untouched, so the splitting is left to the program's C runtime.
  line += arguments;
  line += "\r\n";
  WriteFile(batch, line);
  const std::vector<std::string> command = {launcher, "cmd", "/c", windowsPath(batch)};
  // native is false, so the retry and CRLF checks apply as for Run.
  const RunResult result = RunCommand(command, "quarlix " + arguments, false, {});
  // The batch sits under root_, not work_, so ListFiles never sees it.
  fs::remove(batch);
  return result;
}

RunResult E2eTest::RunBinary(const std::vector<std::string>& args, bool native,
                             const fs::path& folder) {
  std::vector<std::string> command;
  // Native runs ignore both the launcher and QUARLIX_TEST_BINARY.
  const char* launcher = native ? nullptr : Environment("QUARLIX_TEST_LAUNCHER");
  if (launcher != nullptr) command.emplace_back(launcher);
  command.push_back(native ? fs::absolute(QUARLIX_BINARY).string() : BinaryPath());
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, Describe(args), native, folder);
}

RunResult E2eTest::RunCommand(const std::vector<std::string>& command,
                              const std::string& description, bool native, const fs::path& folder) {
  RunResult result = RunProcess(command, description, native, folder);
  // Under wine a run is, very rarely, spoiled by wine itself: its output lost
  // at start-up (seen once in some 2,000 runs: a normal exit code and nothing
  // on either stream; the tool always prints its banner first, so an empty
  // output is never its own answer), or a "wine client error" about wine's
  // connection to its server written to standard error while the process
  // ends (seen under heavy load). Such a run is tried once more, and the
  // second run must be clean.
  if (!native && UnderLauncher() &&
      (result.out.empty() || result.err.find("wine client error:") != std::string::npos)) {
    std::fprintf(stderr, "note: %s was spoiled by the launcher; run again\n", description.c_str());
    result = RunProcess(command, description, native, folder);
  }
  // Checks only the run that is kept, the second one after a retry.
  if (!result.err.empty()) {
    ADD_FAILURE() << description << ": wrote to standard error:\n" << result.err;
  }
  if (!native && ExpectCrlf()) result.out = FromCrlf(result.out, description);
  return result;
}

RunResult E2eTest::RunQlx(std::vector<std::string> args, const fs::path& folder) {
  RunResult result = RunQlxBytes(std::move(args), folder);
  // In text mode (Windows) both streams end their lines with "\r\n".
  for (std::string* text : {&result.out, &result.err}) {
    std::string lines;
    for (size_t i = 0; i < text->size(); ++i) {
      // Only "\r\n" pairs collapse; a bare "\n" is kept without any failure, unlike FromCrlf.
      if ((*text)[i] != '\r' || i + 1 >= text->size() || (*text)[i + 1] != '\n') {
        lines += (*text)[i];
      }
    }
    *text = std::move(lines);
  }
  return result;
}

RunResult E2eTest::RunQlxBytes(std::vector<std::string> args, const fs::path& folder) {
  std::vector<std::string> command;
  const char* launcher = Environment("QUARLIX_TEST_LAUNCHER");
  if (launcher != nullptr) command.emplace_back(launcher);
  const char* configured = Environment("QUARLIX_TEST_QLX_BINARY");
  command.push_back(fs::absolute(configured != nullptr ? configured : QLX_BINARY).string());
  command.insert(command.end(), args.begin(), args.end());
  std::string description = "qlx";
  for (const auto& arg : args) description += " '" + arg + "'";
  // Calling RunProcess directly skips the retry, the standard-error check and the CRLF check.
  return RunProcess(command, description, /*native=*/false, folder);
}

RunResult E2eTest::RunProcess(const std::vector<std::string>& command,
                              const std::string& description, bool /*native*/,
                              const fs::path& folder) {
  // The launcher's own diagnostics would be mistaken for the tool's.
  if (UnderLauncher()) ::setenv("WINEDEBUG", "-all", /*overwrite=*/0);
  // execvp needs non-const char*, so words is a copy that must outlive argv.
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string workDir = (folder.empty() ? work_ : folder).string();

  RunResult result;
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC closes the originals at exec while the dup2 copies on 0-2 stay open, so EOF arrives
  // once the child exits.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    // 126 marks failed setup in the child, 127 a failed exec; both are reported after waitpid.
    if (::chdir(workDir.c_str()) != 0 || devNull < 0 || ::dup2(devNull, 0) < 0 ||
        ::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0) {
      ::_exit(126);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  std::string out;
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  // Polling both pipes together lets a child that fills one pipe keep running while the other is
  // idle.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  bool timedOut = false;
  // The loop ends once both descriptors are set to -1 at EOF, or on timeout or a poll error.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll error leaves timedOut false, so waitpid below waits for the child without a kill.
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // An interrupted read skips this stream for now; poll reports it again next round.
      if (got < 0 && errno == EINTR) continue;
      // Zero is EOF; a read error is treated the same way.
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  // The kill comes before waitpid, so a hung child cannot block the test.
  if (timedOut) ::kill(pid, SIGKILL);
  for (auto& entry : fds) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  // A killed run keeps exitCode -1, since this branch is checked before WIFSIGNALED.
  if (timedOut) {
    ADD_FAILURE() << description << ": still running after " << kRunTimeout.count() << " s; killed";
  } else if (WIFSIGNALED(status)) {
    ADD_FAILURE() << description << ": ended by signal " << WTERMSIG(status);
    // A negative code keeps signal deaths apart from exit statuses.
    result.exitCode = -WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
    if (result.exitCode == 126 || result.exitCode == 127) {
      ADD_FAILURE() << description << ": could not be started (" << command.front() << ")";
    }
  }
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

void E2eTest::WriteFile(const fs::path& path, std::string_view bytes) {
  const fs::path full = work_ / path;
  // Creates parents, so "dir/new.txt" needs no separate mkdir.
  if (full.has_parent_path()) fs::create_directories(full.parent_path());
  std::ofstream stream(full, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT in a void helper returns only from WriteFile; the calling test continues.
  ASSERT_TRUE(stream.good()) << "cannot write " << full;
}

std::string E2eTest::ReadFile(const fs::path& path) {
  std::ifstream stream(work_ / path, std::ios::binary);
  // EXPECT instead of ASSERT: a missing file yields "" and the caller's comparison still reports.
  EXPECT_TRUE(stream.is_open()) << "cannot read " << (work_ / path);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

bool E2eTest::Exists(const fs::path& path) {
  std::error_code ignored;
  // symlink_status makes a dangling link count as existing.
  return fs::exists(fs::symlink_status(work_ / path, ignored));
}

std::vector<std::string> E2eTest::ListFiles() {
  std::vector<std::string> files;
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(work_, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    // Links to directories are listed but not entered; real directories are left out, so empty
    // ones never show.
    if (!it->is_directory(ignored) || it->is_symlink(ignored)) {
      files.push_back(it->path().lexically_relative(work_).generic_string());
    }
  }
  // Sorting makes comparisons independent of directory order.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> E2eTest::ListOutsideWork() {
  const fs::path o1 = root_ / "o1";
  const fs::path o2 = o1 / "o2";
  std::vector<std::string> found;
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(root_, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (it->path() == work_) {
      // Skips the contents of work; work itself is not recorded either.
      it.disable_recursion_pending();
    } else if (it->path() != o1 && it->path() != o2) {
      found.push_back(it->path().lexically_relative(root_).generic_string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

void E2eTest::ClearWorkDir(const std::vector<std::string>& keep) {
  // Runs first so leftovers whose permissions were taken away can still be deleted.
  MakeRemovable(root_);
  std::error_code ignored;
  for (const auto& outside : ListOutsideWork()) fs::remove_all(root_ / outside, ignored);
  // Collected before removal so the directory does not change during iteration.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(work_, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    // keep matches top-level names in WorkDir() only.
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove_all(path, ignored);
}

}  // namespace quarlix::e2e
