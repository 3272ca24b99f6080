// quarlix-mount: shows an archive as a read-only folder through FUSE.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive_filesystem.h"
#include "mount_messages.h"
#include "mount_options.h"
#include "mount_tree.h"
#include "quarlix/quarlix.h"

namespace quarlix::mount {
namespace {

const unsigned char* ChosenKey(const MountOptions& options) {
  switch (options.keyChoice) {
    case KeyChoice::kDemo:
      return quarlix_demo_key();
    case KeyChoice::kGiven:
      return options.givenKey.data();
    case KeyChoice::kFull:
      break;
  }
  return quarlix_full_key();
}

// Whether the key deciphers the archive, tried on a few of its smallest
// files, so that a wrong key is refused now instead of failing every read:
// true if one of them decodes, or if the archive's type has no check that
// could tell.
bool KeyDecodes(quarlix_archive* archive) {
  constexpr size_t kTried = 3;
  if (quarlix_archive_type(archive) != 2) return true;
  std::vector<std::pair<uint32_t, uint32_t>> sized;  // USize, entry
  const uint32_t count = quarlix_entry_count(archive);
  for (uint32_t entry = 0; entry < count; ++entry) {
    uint32_t stored = 0;
    uint32_t size = 0;
    quarlix_entry_sizes(archive, entry, &stored, &size, nullptr);
    if (stored > 0 && size > 0) sized.emplace_back(size, entry);
  }
  const size_t tried = std::min(kTried, sized.size());
  std::partial_sort(sized.begin(), sized.begin() + static_cast<ptrdiff_t>(tried), sized.end());
  for (size_t at = 0; at < tried; ++at) {
    std::vector<unsigned char> bytes(sized[at].first);
    size_t produced = 0;
    const quarlix_status status =
        quarlix_read(archive, sized[at].second, bytes.data(), bytes.size(), &produced);
    if (status != QUARLIX_ERROR_DAMAGED) return true;
  }
  return tried == 0;
}

// A value of FUSE's -o list: its separators ',' and '\' escaped.
std::string OptionValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ',' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The arguments of fuse_main: read-only, the kernel checking the modes, the
// archive named as the mounted file system, then the user's options.
std::vector<std::string> FuseArguments(const MountOptions& options) {
  std::vector<std::string> args = {
      "quarlix-mount", options.mountPoint, "-o",
      "ro,default_permissions,max_idle_threads=10,subtype=quarlix,fsname=" +
          OptionValue(options.archive)};
  for (const std::string& value : options.fuseOptions) {
    args.push_back("-o");
    args.push_back(value);
  }
  if (options.foreground) args.push_back("-f");
  return args;
}

int Run(int argc, char** argv) {
  const ParsedMountOptions parsed =
      ParseMountOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    ReportError(parsed.error);
    return 1;
  }
  const MountOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(MountText(MountMessage::kUsage).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts(MountText(MountMessage::kVersion, quarlix_version_string()).c_str());
    return 0;
  }

  quarlix_archive* archive = nullptr;
  if (quarlix_open_locked(options.archive.c_str(), ChosenKey(options), &archive) != QUARLIX_OK) {
    ReportError(quarlix_last_error());
    return 1;
  }
  struct stat archiveStatus;
  if (stat(options.archive.c_str(), &archiveStatus) != 0) {
    ReportError(MountText(MountMessage::kCannotOpenFile, options.archive));
    quarlix_close(archive);
    return 1;
  }
  if (!KeyDecodes(archive)) {
    ReportError(MountText(MountMessage::kWrongKey, options.archive));
    quarlix_close(archive);
    return 1;
  }
  std::FILE* logFile = nullptr;
  if (!options.logFile.empty()) {
    logFile = std::fopen(options.logFile.c_str(), "a");
    if (logFile == nullptr) {
      ReportError(MountText(MountMessage::kCannotOpenFile, options.logFile));
      quarlix_close(archive);
      return 1;
    }
  }
  const MountTree tree(archive, [](const std::string& text) { ReportError(text); });
  const NodeOwner owner{getuid(), getgid(), archiveStatus.st_mtim,
                        static_cast<mode_t>(options.umask.value_or(0))};
  // In the background, standard error is gone: error lines go to the log
  // file or to syslog from the moment the mount serves.
  const bool foreground = options.foreground;
  ArchiveFilesystem filesystem(archive, tree, owner, options.cacheBytes,
                               static_cast<uint64_t>(archiveStatus.st_size), [foreground, logFile] {
                                 if (!foreground) SendErrorsTo(logFile);
                               });
  ReportFuseMessages();

  std::vector<std::string> args = FuseArguments(options);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const fuse_operations operations = ArchiveFilesystem::Operations();
  const int result =
      fuse_main(static_cast<int>(args.size()), pointers.data(), &operations, &filesystem);
  quarlix_close(archive);
  return result == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quarlix::mount

int main(int argc, char** argv) { return quarlix::mount::Run(argc, argv); }
