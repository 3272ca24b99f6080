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

namespace {

// Gives output what it keeps of the file it replaces.
void TakeOver(const platform::Folder::Existing& existing, TemporaryFile& output) {
  output.TakeOver(existing.mode, existing.owner);
}

}  // namespace

void CreateEntryFile(std::shared_ptr<const platform::Folder> folder, const std::string& name,
                     std::string_view entryName, TemporaryFile& output, bool empty) {
  if (name.empty()) Fail(MessageId::kUnableToCreateFile, entryName);
  if (empty) return output.CreateEmpty(std::move(folder), name);  // checked when placed
  if (!folder->made()) {
    // A folder that stood before this run may hold a file at name: its
    // checks are made here, beside the decoding, and the file is made ready
    // to be renamed over it, so that putting it in place is one step.
    const platform::Folder::Existing existing = folder->Inspect(name);
    using Kind = platform::Folder::Existing::Kind;
    if (existing.kind == Kind::kNotWritable) Fail(MessageId::kUnableToCreateFile, entryName);
    if (existing.kind == Kind::kWritable) {
      if (!output.CreateForReplacing(std::move(folder), name, existing.mode)) {
        Fail(MessageId::kUnableToCreateFile, entryName);
      }
      // Freeing the old file's space is the dearest part of replacing it:
      // exchanged for the new one, it is freed when output is let go, off
      // the in-order path.
      if (existing.identity) output.ExchangeWith(*existing.identity);
      return TakeOver(existing, output);
    }
  }
  // Nothing stands at name, as far as this run can tell: should another run
  // put a file there meanwhile, it is checked when placed; or, in a folder
  // this run made, now where the file gets a temporary name at once (the
  // host makes no file without one), as it is then moved over whatever
  // stands there.
  const bool created = output.Create(folder, name, /*unnamed=*/true);
  if (created && (output.unnamed() || !folder->made())) return;
  const platform::Folder::Existing existing = folder->Inspect(name);
  if (!created || existing.kind == platform::Folder::Existing::Kind::kNotWritable) {
    Fail(MessageId::kUnableToCreateFile, entryName);
  }
  if (existing.kind == platform::Folder::Existing::Kind::kWritable) TakeOver(existing, output);
}

Placement PlaceEntryFile(TemporaryFile& output) {
  if (output.unnamed()) {
    switch (output.PlaceIfNameFree()) {
      case TemporaryFile::Placed::kPlaced:
        return Placement::kPlaced;
      case TemporaryFile::Placed::kFailed:
        return Placement::kFailed;
      case TemporaryFile::Placed::kNameTaken:
        break;
    }
    const platform::Folder::Existing existing = output.folder().Inspect(output.destination());
    if (existing.kind == platform::Folder::Existing::Kind::kNotWritable) return Placement::kRefused;
    if (output.emptyToMake() && !output.MakeEmptyForReplacing()) return Placement::kFailed;
    if (existing.kind == platform::Folder::Existing::Kind::kWritable) TakeOver(existing, output);
  }
  return output.MoveIntoPlace() ? Placement::kPlaced : Placement::kFailed;
}

FatalError EntryFailure(const TemporaryFile& output, std::string_view entryName,
                        FatalError failure) {
  if (output.unnamed() && output.folder().Inspect(output.destination()).kind ==
                              platform::Folder::Existing::Kind::kNotWritable) {
    return MakeFatal(MessageId::kUnableToCreateFile, entryName);
  }
  return failure;
}

}  // namespace quarlix
