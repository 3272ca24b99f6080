// What any FUSE mount of a tree's files costs at least: a read-only file
// system that serves the files of a folder from memory, loaded whole at
// start, with no archive and no decoding, through the same libfuse interface,
// options and settings as quarlix-mount (names and attributes kept by the
// kernel, files opened without a request where the kernel allows it, large
// reads, the same threads). Reading a tree through it, beside quarlix-mount
// and `quarlix -d`, shows how much of the mount's time is FUSE's own.
//
//   fuse_floor [-f] [-d] FOLDER MOUNTPOINT
//
// The mount shows FOLDER by its name at its root, as the archive of FOLDER
// made in FOLDER's parent shows it. -f stays in the foreground; -d prints
// libfuse's log of every request (and stays in the foreground).
#define FUSE_USE_VERSION 312
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct Node {
  std::string name;
  bool isFolder = false;
  std::string bytes;               // files: the contents
  std::vector<uint32_t> children;  // folders
  uint32_t subfolders = 0;
};

// The tree, as quarlix-mount keeps an archive's: nodes by number, found by
// their whole path ("/" or "/a/b") in one hash map.
struct Tree {
  std::vector<Node> nodes{Node{"", true, {}, {}, 0}};
  std::deque<std::string> paths{"/"};
  std::unordered_map<std::string_view, uint32_t> byPath{{paths.front(), 0}};
  timespec modified{};

  int64_t Find(std::string_view path) const {
    const auto found = byPath.find(path);
    return found == byPath.end() ? -1 : int64_t{found->second};
  }
  uint32_t Add(uint32_t folder, const std::string& name, bool isFolder) {
    const uint32_t number = static_cast<uint32_t>(nodes.size());
    nodes.push_back(Node{name, isFolder, {}, {}, 0});
    nodes[folder].children.push_back(number);
    if (isFolder) ++nodes[folder].subfolders;
    std::string path = paths[folder];
    if (path.size() > 1) path += '/';
    path += name;
    paths.push_back(std::move(path));
    byPath.emplace(paths.back(), number);
    return number;
  }
  // Adds the folder at source, and everything in it, to folder under name.
  void Load(uint32_t folder, const std::filesystem::path& source, const std::string& name) {
    const uint32_t number = Add(folder, name, true);
    std::vector<std::filesystem::directory_entry> entries{
        std::filesystem::directory_iterator(source), std::filesystem::directory_iterator()};
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const std::string child = entry.path().filename().string();
      if (entry.is_directory()) {
        Load(number, entry.path(), child);
      } else if (entry.is_regular_file()) {
        const uint32_t file = Add(number, child, false);
        std::ifstream in(entry.path(), std::ios::binary);
        nodes[file].bytes.assign(std::istreambuf_iterator<char>(in), {});
      }
    }
  }
};

Tree& Self() { return *static_cast<Tree*>(fuse_get_context()->private_data); }
bool zeroMessageOpens = false;
std::atomic<bool> filesLookedUp{false};  // listings give attributes from then on

// The settings of quarlix-mount's init, word for word; folders are listed as
// it lists them (with their names' attributes once files are looked up).
void* Init(fuse_conn_info* connection, fuse_config* config) {
  connection->max_readahead = std::max<unsigned>(connection->max_readahead, 1u << 20);
  connection->max_write = std::max<unsigned>(connection->max_write, 1u << 20);
  connection->want |= connection->capable & FUSE_CAP_READDIRPLUS;
  connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  config->use_ino = 1;
  config->kernel_cache = 1;
  config->entry_timeout = 86400;
  config->attr_timeout = 86400;
  config->negative_timeout = 86400;
  zeroMessageOpens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  return fuse_get_context()->private_data;
}

void Describe(const Tree& tree, uint32_t number, struct stat* status) {
  const Node& node = tree.nodes[number];
  std::memset(status, 0, sizeof *status);
  status->st_ino = number + 1;
  status->st_uid = getuid();
  status->st_gid = getgid();
  status->st_atim = status->st_mtim = status->st_ctim = tree.modified;
  status->st_blksize = 4096;
  if (node.isFolder) {
    status->st_mode = S_IFDIR | 0555;
    status->st_nlink = 2 + node.subfolders;
  } else {
    status->st_mode = S_IFREG | 0444;
    status->st_nlink = 1;
    status->st_size = static_cast<off_t>(node.bytes.size());
    status->st_blocks = (status->st_size + 511) / 512;
  }
}

int GetAttr(const char* path, struct stat* status, fuse_file_info* /*info*/) {
  const int64_t number = Self().Find(path);
  if (number < 0) return -ENOENT;
  if (!Self().nodes[static_cast<uint32_t>(number)].isFolder) {
    filesLookedUp.store(true, std::memory_order_relaxed);
  }
  Describe(Self(), static_cast<uint32_t>(number), status);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
            fuse_file_info* /*info*/, fuse_readdir_flags flags) {
  const Tree& tree = Self();
  const int64_t number = tree.Find(path);
  if (number < 0) return -ENOENT;
  const Node& folder = tree.nodes[static_cast<uint32_t>(number)];
  if (!folder.isFolder) return -ENOTDIR;
  const fuse_fill_dir_flags fillFlags =
      (flags & FUSE_READDIR_PLUS) != 0 && filesLookedUp.load(std::memory_order_relaxed)
          ? FUSE_FILL_DIR_PLUS
          : fuse_fill_dir_flags{};
  const uint64_t places = folder.children.size() + 2;
  for (uint64_t place = static_cast<uint64_t>(std::max<off_t>(offset, 0)); place < places;
       ++place) {
    const uint32_t shown = place < 2 ? static_cast<uint32_t>(number) : folder.children[place - 2];
    const char* name = place == 0 ? "." : place == 1 ? ".." : tree.nodes[shown].name.c_str();
    struct stat status;
    Describe(tree, shown, &status);
    if (fill(buffer, name, &status, static_cast<off_t>(place + 1), fillFlags) != 0) break;
  }
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  const int64_t number = Self().Find(path);
  if (number < 0) return -ENOENT;
  if (Self().nodes[static_cast<uint32_t>(number)].isFolder) return -EISDIR;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  if (zeroMessageOpens) return -ENOSYS;
  info->keep_cache = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*info*/) {
  const int64_t number = path == nullptr ? -1 : Self().Find(path);
  if (number < 0) return -ENOENT;
  const Node& node = Self().nodes[static_cast<uint32_t>(number)];
  if (node.isFolder) return -EISDIR;
  if (offset < 0) return -EINVAL;
  if (static_cast<uint64_t>(offset) >= node.bytes.size()) return 0;
  const size_t count = std::min(size, node.bytes.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, node.bytes.data() + offset, count);
  return static_cast<int>(count);
}

int StatFs(const char* /*path*/, struct statvfs* status) {
  std::memset(status, 0, sizeof *status);
  status->f_bsize = status->f_frsize = 4096;
  status->f_files = Self().nodes.size();
  status->f_namemax = 255;
  status->f_flag = ST_RDONLY;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool foreground = false;
  bool debug = false;
  std::vector<std::string> positional;
  for (int at = 1; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (arg == "-f") {
      foreground = true;
    } else if (arg == "-d") {
      debug = true;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::fputs("usage: fuse_floor [-f] [-d] FOLDER MOUNTPOINT\n", stderr);
    return 2;
  }
  Tree tree;
  const std::filesystem::path folder = std::filesystem::absolute(positional[0]).lexically_normal();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "fuse_floor: %s is not a folder\n", positional[0].c_str());
    return 1;
  }
  struct stat folderStatus;
  if (stat(folder.c_str(), &folderStatus) == 0) tree.modified = folderStatus.st_mtim;
  try {
    tree.Load(0, folder, folder.filename().string());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "fuse_floor: %s\n", failure.what());
    return 1;
  }

  // quarlix-mount's arguments of fuse_main.
  std::vector<std::string> args = {"fuse_floor", positional[1], "-o",
                                   "ro,default_permissions,max_idle_threads=10,subtype=fuse_floor,"
                                   "fsname=fuse_floor"};
  if (foreground) args.emplace_back("-f");
  if (debug) args.emplace_back("-d");
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.statfs = StatFs;
  return fuse_main(static_cast<int>(args.size()), pointers.data(), &operations, &tree) == 0 ? 0 : 1;
}
