/*
 * Compares an archive with a folder in two passes. First, each entry not hidden by HiddenEntries
 * is looked up at its stripped name below the folder, and its extracted-file key is recorded. An
 * entry with no regular file there is only in the archive; otherwise SameBytes decodes it and
 * compares. Second, the folder's files as FilesUnder gathers them are reported, sorted, when no
 * entry's key matches theirs.
 */
#include "ops/folder_comparison.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/messages.h"
#include "ops/extraction_path.h"
#include "ops/operations.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Thrown by the comparing sink at the first byte that differs, to stop
// decoding there.
struct BytesDiffer {};

// Whether the file at path holds exactly the bytes of the entry at index.
bool SameBytes(ArchiveCatalogue& archive, const ArchiveKey& key, uint32_t index,
               const std::string& path) {
  auto file = platform::File::OpenForReading(path);
  if (!file) Fail(MessageId::kCouldNotOpenFile, path);
  std::vector<uint8_t> buffer;
  try {
    archive.Decode(index, key, [&](const uint8_t* data, size_t size) {
      buffer.resize(size);
      // A short read counts as a difference; HadError tells a read failure, which throws, from a
      // file that simply ends early.
      if (file->Read(buffer.data(), size) != size || std::memcmp(buffer.data(), data, size) != 0) {
        if (file->HadError()) Fail(MessageId::kErrorReadingFile);
        throw BytesDiffer{};
      }
    });
  } catch (const BytesDiffer&) {
    return false;
  }
  // Every decoded byte matched, so one more readable byte means the file is longer: an entry of 10
  // bytes against a file of 11 gives false.
  uint8_t more = 0;
  const bool longer = file->Read(&more, 1) == 1;
  if (file->HadError()) Fail(MessageId::kErrorReadingFile);
  return !longer;
}

}  // namespace

std::vector<Difference> CompareWithFolder(ArchiveCatalogue& archive, const ArchiveKey& key,
                                          const std::string& typedFolder) {
  const char separator = platform::HostSeparator();
  // The scan joins the folder and each name with one separator.
  std::string folder = typedFolder;
  // The size check keeps a bare root such as "/" intact, while "out//" becomes "out".
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == separator)) {
    folder.pop_back();
  }
  if (platform::QueryStatus(folder).kind != platform::FileStatus::Kind::kDirectory) {
    Fail(MessageId::kCouldNotOpenDirectory, folder);
  }
  // After trimming, only a one-character root like "/" can still end in a separator, and it takes
  // no second one.
  const bool endsInSeparator = folder.back() == '/' || folder.back() == separator;
  const std::string prefix = endsInSeparator ? folder : folder + separator;

  std::vector<Difference> differences;
  const std::vector<DirectoryEntry>& entries = archive.Entries();
  const std::vector<bool> hidden = HiddenEntries(entries);
  std::unordered_set<std::string> named;
  for (size_t index = 0; index < entries.size(); ++index) {
    if (hidden[index]) continue;
    const std::string_view name = NameAsText(entries[index].Name);
    // The key is folded where the host folds names, so a file "A.TXT" matches an entry "a.txt"
    // there.
    named.insert(ExtractedFileKey(name));
    // A name extraction refuses leaves no file: nothing outside is looked at.
    const std::string path = prefix + std::string(StripRoot(name));
    if (ExtractionRefusal(name) ||
        platform::QueryStatus(path).kind != platform::FileStatus::Kind::kRegular) {
      differences.push_back({Difference::Kind::kOnlyInArchive, std::string(name)});
    } else if (!SameBytes(archive, key, static_cast<uint32_t>(index), path)) {
      differences.push_back({Difference::Kind::kDiffers, std::string(name)});
    }
  }

  const FilesToStore files = FilesUnder(folder, archive.Path(), /*storesFolderName=*/false);
  std::vector<EntryToStore> records(files.Count);
  // Collect runs whole here with no progress callback, so records must already hold Count slots.
  files.Collect(records, 0, {});
  std::vector<std::string> onlyInFolder;
  for (const EntryToStore& record : records) {
    // FilesUnder names start with the folder and one separator; dropping folder.size() + 1
    // characters leaves the path below it.
    std::string name = record.Name.substr(std::min(record.Name.size(), folder.size() + 1));
    std::replace(name.begin(), name.end(), separator, '/');
    if (!named.contains(ExtractedFileKey(name))) onlyInFolder.push_back(std::move(name));
  }
  std::sort(onlyInFolder.begin(), onlyInFolder.end());
  for (std::string& name : onlyInFolder) {
    differences.push_back({Difference::Kind::kOnlyInFolder, std::move(name)});
  }
  return differences;
}

}  // namespace quarlix
