#include "ops/extraction_target.h"

#include <optional>
#include <utility>

#include "base/messages.h"

namespace quarlix {

std::shared_ptr<const platform::Folder> OpenEntryFolder(const std::string& destination,
                                                        const std::string& parent,
                                                        std::string_view entryName) {
  std::optional<platform::Folder> opened;
  switch (platform::Folder::OpenBelow(destination, parent, opened)) {
    case platform::Folder::Reach::kOpened:
      break;
    case platform::Folder::Reach::kThroughLinkOutside:
      Fail(MessageId::kEntryThroughLink, entryName);
    case platform::Folder::Reach::kFailed:
      Fail(MessageId::kUnableToCreateFile, entryName);
  }
  return std::make_shared<const platform::Folder>(std::move(*opened));
}

void CreateEntryFile(std::shared_ptr<const platform::Folder> folder, const std::string& name,
                     std::string_view entryName, TemporaryFile& output) {
  const platform::Folder::Existing existing = folder->Inspect(name);
  if (name.empty() || existing.kind == platform::Folder::Existing::Kind::kNotWritable ||
      !output.Create(std::move(folder), name)) {
    Fail(MessageId::kUnableToCreateFile, entryName);
  }
  if (existing.kind == platform::Folder::Existing::Kind::kWritable) {
    // The owner first: a change of owner clears set-id bits, which are not
    // passed on anyway.
    if (existing.owner) output.file().SetOwner(existing.owner->first, existing.owner->second);
    output.file().SetPermissions(existing.mode);
  }
}

}  // namespace quarlix
