#include "e2e/writer_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quarlix::e2e {

namespace fs = std::filesystem;

RunResult RunWithFileSizeLimit(const fs::path& workDir, const std::vector<std::string>& args,
                               uint64_t limitBytes) {
  const char* binary = std::getenv("QUARLIX_TEST_BINARY");
  const std::string program = binary != nullptr ? binary : QUARLIX_BINARY;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).generic_string()] = bytes.str();
  }
  return files;
}

std::vector<std::string> TemporaryFiles(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

// The stored names of a listing, in order.
std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  const size_t header = out.find(kListHeader);
  size_t at = header + kListHeader.size();
  for (size_t end; (end = out.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    const std::string row = out.substr(at, end - at);
    names.push_back(row.substr(0, row.find_last_not_of(" 0123456789", row.size() - 1) + 1));
  }
  return names;
}

}  // namespace quarlix::e2e
