// Folders held open on POSIX hosts: descriptors, and the *at calls within them.
#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>
#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include "platform/posix/host_status.h"

namespace quarlix::platform {

using posix::Fd;

namespace {

#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens the folder at path below the folder at base through openat2's
// RESOLVE_BENEATH: links are followed only while they stay below base. -1
// with errno ENOSYS where the kernel has no openat2.
int OpenBeneath(int base, const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how = {};
  how.flags = static_cast<uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
#else
  (void)base;
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

// Opens the folder name within the folder parent without following a link.
// A link there counts as leading outside: without openat2 nothing tells
// where it leads once the tree may change.
int OpenComponent(int parent, const std::string& name, Folder::Reach& reach) {
  const int fd = ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd >= 0) return fd;
  struct stat info;
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    reach = Folder::Reach::kThroughLinkOutside;
  }
  return -1;
}

// Absolute links on the way to one folder that are followed at most.
constexpr int kLinkRewriteLimit = 40;

// path, a path below the folder base, with its first link on the way that is
// absolute and leads to base or a folder below it replaced by where it leads,
// relative to base; nullopt if the first absolute link on the way leads
// elsewhere, or there is none. Only a probe: what it gives is opened beneath
// base all the same.
std::optional<std::string> WithAbsoluteLinkInside(const std::string& base,
                                                  const std::string& path) {
  const int root = ::open(base.empty() ? "." : base.c_str(), kFolderFlags);
  if (root < 0) return std::nullopt;
  std::optional<std::string> result;
  std::vector<char> target(PATH_MAX + 1);
  for (size_t end = path.find('/'); result == std::nullopt; end = path.find('/', end + 1)) {
    if (end == std::string::npos) end = path.size();
    const std::string prefix = path.substr(0, end);
    const ssize_t got = ::readlinkat(root, prefix.c_str(), target.data(), target.size() - 1);
    if (got > 0 && target[0] == '/') {
      target[static_cast<size_t>(got)] = '\0';
      char* const real = ::realpath(target.data(), nullptr);
      char* const baseReal = ::realpath(base.empty() ? "." : base.c_str(), nullptr);
      if (real != nullptr && baseReal != nullptr) {
        const std::string_view leadsTo(real);
        const std::string_view inside(baseReal);
        const std::string rest = end < path.size() ? path.substr(end + 1) : std::string();
        if (leadsTo == inside) {
          result = rest;
        } else if (leadsTo.starts_with(inside) && leadsTo.size() > inside.size() &&
                   (inside == "/" || leadsTo[inside.size()] == '/')) {
          std::string below(leadsTo.substr(inside == "/" ? 1 : inside.size() + 1));
          if (!rest.empty()) below.append("/").append(rest);
          result = std::move(below);
        }
      }
      std::free(real);
      std::free(baseReal);
      break;  // the first absolute link decides
    }
    if (end == path.size()) break;
  }
  ::close(root);
  return result;
}

}  // namespace

std::optional<Folder> Folder::Open(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
  if (fd < 0) return std::nullopt;
  std::string named = path;
  if (!named.empty() && named.back() != '/') named.push_back('/');
  return Folder(fd, std::move(named));
}

Folder::Reach Folder::OpenBelow(const std::string& base, const std::string& relativePath,
                                std::optional<Folder>& folder, bool makeMissing) {
  const auto openBelow = [&](const std::string& below) {
    folder.reset();
    const int current = ::open(base.empty() ? "." : base.c_str(), kFolderFlags);
    if (current < 0) return Reach::kFailed;
    std::string named = base;
    if (!named.empty() && named.back() != '/') named.push_back('/');
    Folder root(current, named);
    // Mostly the folder is there already: one call reaches it.
    bool haveOpenat2 = true;
    if (!below.empty()) {
      const int whole = OpenBeneath(current, below);
      if (whole >= 0) {
        folder = Folder(whole, named + below + "/");
        return Reach::kOpened;
      }
      if (errno == EXDEV) return Reach::kThroughLinkOutside;
      if (errno == ENOSYS) haveOpenat2 = false;
    }
    // Component by component, so that each missing folder is made in the folder
    // just opened, never through a name that could have changed meanwhile.
    std::optional<Folder> parent;
    size_t start = 0;
    while (start < below.size()) {
      size_t end = below.find('/', start);
      if (end == std::string::npos) end = below.size();
      const std::string name = below.substr(start, end - start);
      const std::string prefix = below.substr(0, end);
      start = end + 1;
      if (name.empty() || name == ".") continue;
      const int parentFd = Fd(parent ? parent->handle_ : root.handle_);
      Reach reach = Reach::kFailed;
      int fd = -1;
      for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        if (haveOpenat2) {
          // A plain folder in the one before it: one step, whatever the depth.
          fd = ::openat(parentFd, name.c_str(), kFolderFlags | O_NOFOLLOW);
        }
        if (haveOpenat2 && fd < 0) {
          // The whole prefix from the current directory: a link on the way is
          // followed only while it stays below it.
          fd = OpenBeneath(current, prefix);
          // A prefix longer than one path may be goes on component by component.
          if (fd < 0 && (errno == ENOSYS || errno == ENAMETOOLONG)) haveOpenat2 = false;
          if (fd < 0 && errno == EXDEV) return Reach::kThroughLinkOutside;
        }
        if (!haveOpenat2) fd = OpenComponent(parentFd, name, reach);
        if (fd < 0 && reach == Reach::kThroughLinkOutside) return reach;
        if (fd < 0 && attempt == 0 &&
            (!makeMissing || (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST))) {
          return Reach::kFailed;
        }
      }
      if (fd < 0) return Reach::kFailed;
      parent = Folder(fd, named + prefix + "/");
    }
    if (parent) {
      folder = std::move(parent);
    } else {
      folder = std::move(root);
    }
    return Reach::kOpened;
  };
  // An absolute link to a folder below base is followed as the path below
  // base it names; openat2 refuses every absolute link.
  std::string path = relativePath;
  for (int rewrites = 0;; ++rewrites) {
    const Reach reach = openBelow(path);
    if (reach != Reach::kThroughLinkOutside || rewrites == kLinkRewriteLimit) return reach;
    auto inside = WithAbsoluteLinkInside(base, path);
    if (!inside) return reach;
    path = std::move(*inside);
  }
}

Folder::Folder(Folder&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      made_(other.made_),
      newFile_(other.newFile_.load(std::memory_order_relaxed)) {
  other.handle_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(Fd(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    made_ = other.made_;
    newFile_.store(other.newFile_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.handle_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

std::optional<Folder> Folder::MakeFolder(const std::string& name) const {
  if (::mkdirat(Fd(handle_), name.c_str(), 0777) != 0) return std::nullopt;
  // Should the new folder have been swapped for a link meanwhile, O_NOFOLLOW
  // refuses it, and OpenBelow decides.
  const int fd = ::openat(Fd(handle_), name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  Folder made(fd, path_ + name + "/");
  made.made_ = true;
  return made;
}

std::optional<Folder> Folder::OpenFolder(const std::string& name) const {
  const int fd = ::openat(Fd(handle_), name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  return Folder(fd, path_ + name + "/");
}

std::optional<Folder> Folder::OpenParent() const {
  const int fd = ::openat(Fd(handle_), "..", kFolderFlags);
  if (fd < 0) return std::nullopt;
  std::string named = path_;
  if (!named.empty()) named.pop_back();
  const size_t slash = named.find_last_of('/');
  named.resize(slash == std::string::npos ? 0 : slash + 1);
  return Folder(fd, std::move(named));
}

bool Folder::RemoveEmptyFolder(const std::string& name,
                               std::optional<FileIdentity> identity) const {
  if (identity && IdentityOf(name) != identity) return false;
  return ::unlinkat(Fd(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<FileIdentity> Folder::Identity() const {
  struct stat info;
  if (::fstat(Fd(handle_), &info) != 0) return std::nullopt;
  return posix::IdentityOf(info);
}

bool Folder::IsGone() const {
  struct stat info;
  return ::fstat(Fd(handle_), &info) == 0 && info.st_nlink == 0;
}

}  // namespace quarlix::platform
