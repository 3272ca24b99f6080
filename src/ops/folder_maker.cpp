#include "ops/folder_maker.h"

#include <algorithm>

#include "ops/extraction_path.h"
#include "ops/extraction_target.h"
#include "ops/temporary_file.h"

namespace quarlix {
namespace {

// Folders held open for the entries that follow, at most.
constexpr size_t kOpenFolderLimit = 64;

// Folders recorded before those of entries in place are forgotten.
constexpr size_t kMadeFolderLimit = 512;

}  // namespace

// The folder prefix below the destination, reached through what stands; the
// lock is held.
std::shared_ptr<const platform::Folder> FolderMaker::OpenBelow(const std::string& prefix,
                                                               std::string_view entryName) {
  auto opened = OpenEntryFolder(destination_, prefix, entryName);
  // What an earlier run that was killed left in a folder that was there
  // already goes before this run puts any file of its own there.
  if (cleared_.insert(prefix).second) RemoveAbandonedTemporaries(*opened);
  return opened;
}

std::shared_ptr<const platform::Folder> FolderMaker::Reach(uint64_t index, uint64_t placed,
                                                           std::string_view entryName,
                                                           std::string_view parentPath) {
  const std::string path = ExtractionKey(parentPath, /*folded=*/false);
  std::lock_guard lock(mutex_);
  if (const auto open = open_.find(path); open != open_.end()) return open->second;
  // Few handles: an archive may name any number of folders.
  if (open_.size() >= kOpenFolderLimit) open_.clear();

  // The nearest open folder on the way, else the destination itself.
  size_t reached = path.size();
  std::shared_ptr<const platform::Folder> folder;
  while (reached > 0) {
    const size_t slash = path.find_last_of('/', reached - 1);
    reached = slash == std::string::npos ? 0 : slash;
    if (reached == 0) break;
    if (const auto open = open_.find(path.substr(0, reached)); open != open_.end()) {
      folder = open->second;
      break;
    }
  }
  if (!folder) {
    const auto open = open_.find("");
    folder = open != open_.end() ? open->second : OpenBelow("", entryName);
    open_.emplace("", folder);
  }
  // The rest made one by one, each in the folder before it; one that stands
  // already is opened in the folder before it, never through a link, and
  // only a link is followed from the destination, checked.
  while (reached < path.size()) {
    const size_t start = reached == 0 ? 0 : reached + 1;
    reached = std::min(path.find('/', start), path.size());
    const std::string prefix = path.substr(0, reached);
    const std::string name = path.substr(start, reached - start);
    // A folder this run made or cleared before stands: it is only reopened.
    // In a folder that stood before the run, one that stands too is most
    // likely (an earlier extraction): it is opened before one is made.
    const bool cleared = cleared_.contains(prefix);
    std::optional<platform::Folder> standing;
    if (!cleared && !folder->made()) standing = folder->OpenFolder(name);
    if (auto made = cleared || standing ? std::nullopt : folder->MakeFolder(name)) {
      folder = std::make_shared<const platform::Folder>(std::move(*made));
      cleared_.insert(prefix);
      // Few kept: those of entries in place hold their files.
      if (made_.size() >= kMadeFolderLimit) {
        std::erase_if(made_, [&](const Made& made) { return made.index < placed; });
      }
      made_.push_back(Made{index, prefix, folder->Identity()});
    } else if (standing || (standing = folder->OpenFolder(name))) {
      folder = std::make_shared<const platform::Folder>(std::move(*standing));
      // What an earlier run that was killed left in it goes first.
      if (cleared_.insert(prefix).second) RemoveAbandonedTemporaries(*folder);
    } else {
      folder = OpenBelow(prefix, entryName);
    }
    // Few held open whatever the depth: the folders on the way only while
    // there is room, the one reached always.
    if (reached == path.size() || open_.size() + 1 < kOpenFolderLimit) {
      open_.emplace(prefix, folder);
    }
  }
  return folder;
}

void FolderMaker::Forget() {
  std::lock_guard lock(mutex_);
  open_.clear();
}

void FolderMaker::RemoveEmpty(const std::optional<std::string>& keep, uint64_t from) {
  std::lock_guard lock(mutex_);
  // Those held open may be among the folders removed.
  open_.clear();
  // The latest first: folders inside others go before them. The folder that
  // holds the one to remove is reached from the one removed before where it
  // can be, so that a deep chain costs one walk from the destination.
  std::optional<platform::Folder> holder;  // the folder that holds the next one, maybe
  std::string holderPath;
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    if (made->index < from) continue;
    if (keep && (*keep == made->path ||
                 (keep->starts_with(made->path) && (*keep)[made->path.size()] == '/'))) {
      continue;
    }
    const std::string parent(ParentFolder(made->path));
    if (!holder || holderPath != parent) {
      if (holder && holderPath == made->path) {
        holder = holder->OpenParent();
      } else {
        holder.reset();
      }
      if (!holder &&
          platform::Folder::OpenBelow(destination_, parent, holder,
                                      /*makeMissing=*/false) != platform::Folder::Reach::kOpened) {
        holder.reset();
        continue;
      }
      holderPath = parent;
    }
    if (holder->RemoveEmptyFolder(std::string(FinalComponent(made->path)), made->identity)) {
      // Made again, should an entry need it.
      cleared_.erase(made->path);
      made->path.clear();
    }
  }
  std::erase_if(made_, [](const Made& made) { return made.path.empty(); });
}

}  // namespace quarlix
