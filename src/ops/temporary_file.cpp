#include "ops/temporary_file.h"

#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace quarlix {
namespace {

constexpr std::string_view kPrefix = ".quarlix-";
constexpr std::string_view kSuffix = ".tmp";

// The directory part of path, with its separator ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
  return path.substr(0, platform::FinalComponentAt(path));
}

std::string NameAfterDirectory(const std::string& path) {
  return path.substr(DirectoryOf(path).size());
}

// A random name that begins with a dot, so a later scan of the folder skips
// it should it ever be left behind.
std::string RandomName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, "%.*s%016llx%.*s", static_cast<int>(kPrefix.size()),
                kPrefix.data(), static_cast<unsigned long long>(random()),
                static_cast<int>(kSuffix.size()), kSuffix.data());
  return name;
}

}  // namespace

bool TemporaryFile::Create(const std::string& destination) {
  auto folder = platform::Folder::Open(DirectoryOf(destination));
  return folder && Create(std::make_shared<const platform::Folder>(std::move(*folder)),
                          NameAfterDirectory(destination));
}

bool TemporaryFile::Create(std::shared_ptr<const platform::Folder> folder, const std::string& name,
                           bool unnamed) {
  folder_ = std::move(folder);
  destination_ = name;
  if (unnamed) {
    file_ = folder_->CreateUnnamed();
    unnamed_ = file_.has_value();
    if (unnamed_) return true;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    name_ = RandomName();
    file_ = folder_->CreateNew(name_);
    if (!file_) {
      if (!folder_->IdentityOf(name_)) break;  // not a name clash: the folder refuses
      continue;
    }
    // Locked before anything is written, so that a run cleaning up leaves it
    // alone; should one have taken the fresh file for a dead run's first,
    // another name is tried.
    const auto identity = file_->Identity();
    if (file_->TryLock() && identity && folder_->IdentityOf(name_) == identity) {
      onDisk_ = true;
      return true;
    }
    file_.reset();
  }
  return false;
}

bool TemporaryFile::CreateForReplacing(std::shared_ptr<const platform::Folder> folder,
                                       const std::string& name, uint32_t mode) {
  folder_ = std::move(folder);
  destination_ = name;
  if (!platform::kOpenFileOutlivesItsName) return Create(folder_, name);
  // Named now, while the entry is decoded on a worker, so that putting it in
  // place is a single rename.
  for (int attempt = 0; attempt < 16; ++attempt) {
    name_ = RandomName();
    file_ = folder_->CreateNew(name_, mode);
    if (file_) {
      madeWithMode_ = mode;
      onDisk_ = true;
      unlocked_ = true;
      return true;
    }
    if (!folder_->IdentityOf(name_)) break;  // not a name clash: the folder refuses
  }
  return false;
}

void TemporaryFile::CreateEmpty(std::shared_ptr<const platform::Folder> folder,
                                const std::string& name) {
  folder_ = std::move(folder);
  destination_ = name;
  unnamed_ = true;
}

bool TemporaryFile::MakeEmptyForReplacing() {
  unnamed_ = false;
  auto folder = folder_;
  const std::string name = destination_;
  return Create(std::move(folder), name);
}

TemporaryFile::~TemporaryFile() {
  file_.reset();
  if (onDisk_) folder_->Remove(name_);
}

bool TemporaryFile::LinkUnderTemporaryName() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name_ = RandomName();
    switch (folder_->Link(*file_, name_)) {
      case platform::Folder::Linked::kLinked:
        return true;
      case platform::Folder::Linked::kNameTaken:
        continue;
      case platform::Folder::Linked::kFailed:
        return false;
    }
  }
  return false;
}

bool TemporaryFile::NameForReplacing() {
  // Locked before it has a name, so that no run cleaning up takes it for a
  // dead run's.
  if (!file_->TryLock() || !LinkUnderTemporaryName()) return false;
  unnamed_ = false;
  onDisk_ = true;
  return true;
}

void TemporaryFile::TakeOver(uint32_t mode,
                             const std::optional<std::pair<uint32_t, uint32_t>>& owner) {
  // A file made with mode may have all it is to take already, as an earlier
  // one made so in its folder had.
  const bool madeWithMode = madeWithMode_ == mode;
  if (!madeWithMode || !owner || !folder_->NewFileHas(mode, *owner)) {
    const auto found = file_->TakeOwnerAndPermissions(mode, owner);
    if (madeWithMode && found) folder_->Learn(mode, *found);
  }
  mode_ = mode;
  owner_ = owner;
  tookOver_ = true;
}

bool TemporaryFile::NameAgainIfRemoved() {
  if (!unlocked_ || !file_ || !file_->IsOpen() || folder_->IdentityOf(name_)) return false;
  platform::File removed = std::move(*file_);
  file_.reset();
  onDisk_ = false;
  unlocked_ = false;
  auto folder = folder_;
  const std::string name = destination_;
  if (!Create(std::move(folder), name, /*unnamed=*/true)) return false;
  std::vector<uint8_t> buffer(64 << 10);
  for (uint64_t offset = 0;;) {
    const size_t got = removed.ReadAt(offset, buffer.data(), buffer.size());
    if (got == 0) break;
    if (!file_->Write(buffer.data(), got)) return false;
    offset += got;
  }
  if (removed.HadError()) return false;
  if (tookOver_) file_->TakeOwnerAndPermissions(mode_, owner_);
  return !unnamed_ || NameForReplacing();
}

TemporaryFile::Placed TemporaryFile::PlaceIfNameFree() {
  if (!file_) {
    // An empty file has nothing to be partial: made under its name, it is whole.
    auto made = folder_->CreateNew(destination_);
    if (!made) return Placed::kNameTaken;  // or refused: the replacing path tells
    unnamed_ = false;
    return made->Close() ? Placed::kPlaced : Placed::kFailed;
  }
  switch (folder_->Link(*file_, destination_)) {
    case platform::Folder::Linked::kLinked:
      unnamed_ = false;
      return file_->Close() ? Placed::kPlaced : Placed::kFailed;
    case platform::Folder::Linked::kNameTaken:
      return Placed::kNameTaken;
    case platform::Folder::Linked::kFailed:
      break;
  }
  return Placed::kFailed;
}

bool TemporaryFile::MoveToFolder(std::shared_ptr<const platform::Folder> folder) {
  // A file without a name is linked wherever it is placed on its file system.
  if (!unnamed_) return false;
  folder_ = std::move(folder);
  return true;
}

bool TemporaryFile::Commit(bool durable) {
  if (!file_ || !file_->IsOpen()) return false;
  if (durable && !file_->Sync()) return false;
  if (unnamed_ && !NameForReplacing()) return false;
  // The file this replaces, still at the destination, is swapped with this
  // one: it keeps the temporary name until this is let go, off the
  // in-order path, and nothing is freed or flushed here (a rename over a
  // file makes some hosts write the new file's data out at once).
  if (replacedIdentity_ && folder_->IdentityOf(destination_) == replacedIdentity_ &&
      folder_->Exchange(name_, destination_)) {
    return file_->Close();  // name_, now the replaced file, is removed on destruction
  }
  // Moved while it is still open, and so locked: a run beside this one that
  // cleans up leaves it alone until it has left its temporary name.
  for (int attempt = 0; !folder_->Replace(*file_, name_, destination_); ++attempt) {
    if (attempt == 2 || !NameAgainIfRemoved()) return false;
  }
  onDisk_ = false;
  return !file_->IsOpen() || file_->Close();
}

std::optional<platform::File> CreateScratchFile(const std::string& besidePath) {
  const std::string directory = DirectoryOf(besidePath);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = directory + RandomName();
    if (auto file = platform::File::CreateScratch(path)) return file;
    if (!platform::PathExists(path)) break;  // not a name clash: the folder refuses
  }
  return std::nullopt;
}

void RemoveAbandonedTemporaries(const platform::Folder& folder) {
  // Listed and removed through the folder held open, which the caller
  // reached below its destination: should the folder's path be swapped for a
  // link meanwhile, nothing outside is listed or touched.
  folder.ForEachName([&](const std::string& name) {
    if (name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
        name.ends_with(kSuffix)) {
      folder.RemoveAbandoned(name);
    }
  });
}

void RemoveAbandonedTemporariesBeside(const std::string& path) {
  if (const auto folder = platform::Folder::Open(DirectoryOf(path))) {
    RemoveAbandonedTemporaries(*folder);
  }
}

}  // namespace quarlix
