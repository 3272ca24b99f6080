/*
 * Opens an archive file and takes an advisory lock on it, reopening while path turns out to name a
 * different file than the one locked. It also wraps the result with the file's size for callers
 * that must fail when either cannot be had.
 */
#include "ops/archive_lock.h"

#include "base/messages.h"
#include "platform/paths.h"

namespace quarlix {

namespace {

// Replacements seen before the file is taken as it is: a file system whose
// identities do not stay put must not keep a run waiting forever.
constexpr int kReopenLimit = 64;

}  // namespace

std::optional<platform::File> OpenLockedArchive(const std::string& path,
                                                platform::File::LockKind kind,
                                                const std::function<void()>& waiting) {
  bool waited = false;
  for (int attempt = 0;; ++attempt) {
    auto file = platform::File::OpenForReading(path);
    if (!file) return file;
    if (!file->TryLock(kind)) {
      if (waiting && !waited) waiting();
      waited = true;
      // A blocking lock the host refuses leaves the file open but unlocked.
      if (!file->Lock(kind)) return file;
    }
    const platform::FileStatus named = platform::QueryStatus(path);
    if (named.kind == platform::FileStatus::Kind::kUnreadable) return std::nullopt;
    // An unknown identity, a match, or the last of 65 attempts ends the loop; otherwise the file
    // was replaced while this run waited, so this handle is dropped and path is opened again.
    if (named.identity == platform::FileIdentity{} || file->Identity() == named.identity ||
        attempt == kReopenLimit) {
      return file;
    }
  }
}

LockedArchive OpenArchiveLocked(const std::string& path, platform::File::LockKind kind,
                                const std::function<void()>& waiting, std::string_view shownAs) {
  const std::string_view name = shownAs.empty() ? std::string_view(path) : shownAs;
  auto file = OpenLockedArchive(path, kind, waiting);
  if (!file) Fail(MessageId::kCouldNotOpenFile, name);
  const auto size = file->Size();
  if (!size) Fail(MessageId::kCouldNotOpenFile, name);
  return LockedArchive{std::move(*file), *size};
}

}  // namespace quarlix
