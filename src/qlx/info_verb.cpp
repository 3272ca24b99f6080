// qlx info: what an archive holds, in sum.
#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "ops/archive_catalogue.h"
#include "qlx/json_text.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {
namespace {

// Which key the entries decode with: tried on the smallest entry, which
// decodes fast and, compressed, fails the checksum under a wrong key.
QlxMessage KeyThatFits(ArchiveCatalogue& archive, const Invocation& invocation) {
  // A plain archive needs no key; any type other than encrypted-compressed is reported as unknown
  // without trying a key.
  if (archive.ArchiveType() == Plain) return QlxMessage::kKeyNotNeeded;
  if (archive.ArchiveType() != EncryptedCompressed) return QlxMessage::kKeyUnknown;
  const std::vector<DirectoryEntry>& entries = archive.Entries();
  // Starts at entries.size() as "none found"; entries with no stored bytes are skipped, and on a
  // tie the earlier entry is kept.
  size_t smallest = entries.size();
  for (size_t index = 0; index < entries.size(); ++index) {
    if (entries[index].Fields.CSize == 0) continue;
    if (smallest == entries.size() ||
        entries[index].Fields.CSize < entries[smallest].Fields.CSize) {
      smallest = index;
    }
  }
  // Nothing to try a key on, so the key stays unknown.
  if (smallest == entries.size()) return QlxMessage::kKeyUnknown;
  // The decoded bytes are thrown away; only whether Decode throws FatalError matters, so each try
  // costs one decode of the smallest entry.
  const auto decodes = [&](const ArchiveKey& key) {
    try {
      archive.Decode(static_cast<uint32_t>(smallest), key, [](const uint8_t*, size_t) {});
      return true;
    } catch (const FatalError&) {
      return false;
    }
  };
  // Tried in order: the given key, then FullKey, then DemoKey; the first that decodes names the
  // answer, and kKeyNone means none did.
  if (invocation.keyGiven && decodes(invocation.key)) return QlxMessage::kKeyGiven;
  if (decodes(FullKey)) return QlxMessage::kKeyFull;
  if (decodes(DemoKey)) return QlxMessage::kKeyDemo;
  return QlxMessage::kKeyNone;
}

// Any type other than Plain and Encrypted is shown as compressed.
QlxMessage TypeText(uint32_t archiveType) {
  switch (archiveType) {
    case Plain:
      return QlxMessage::kTypePlain;
    case Encrypted:
      return QlxMessage::kTypeEncrypted;
    default:
      return QlxMessage::kTypeCompressed;
  }
}

}  // namespace

int InfoVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  RequireAtMost(invocation, 1);
  QlxEvents events(output, invocation.verbose, invocation.quiet);
  const auto archive = ArchiveCatalogue::Open(archivePath, events);

  // Sums over every entry: stored adds compressed sizes, files adds uncompressed sizes.
  uint64_t stored = 0;
  uint64_t files = 0;
  for (const DirectoryEntry& entry : archive->Entries()) {
    stored += entry.Fields.CSize;
    files += entry.Fields.USize;
  }
  uint64_t hidden = 0;
  for (const bool isHidden : HiddenEntries(archive->Entries())) hidden += isHidden ? 1 : 0;
  const uint64_t unused = UnusedBytes(*archive);
  const QlxMessage key = KeyThatFits(*archive, invocation);
  // Stored 250 of 1000 file bytes gives 100*(1-0.25) = 75.0%; stored more than files gives a
  // negative figure, and no file bytes gives 0.0%.
  const double saved = files == 0 ? 0.0 : 100.0 * (1.0 - double(stored) / double(files));
  char ratio[16];
  std::snprintf(ratio, sizeof ratio, "%.1f%%", saved);

  std::string out;
  // JSON gives the type as its number and leaves out the ratio; only the key's text goes through
  // string escaping.
  if (invocation.json) {
    out += "{\"type\":" + std::to_string(archive->ArchiveType());
    out += ",\"entries\":" + std::to_string(archive->Entries().size());
    out += ",\"stored_bytes\":" + std::to_string(stored);
    out += ",\"file_bytes\":" + std::to_string(files);
    out += ",\"archive_bytes\":" + std::to_string(archive->Size());
    out += ",\"hidden_names\":" + std::to_string(hidden);
    out += ",\"unused_bytes\":" + std::to_string(unused);
    out += ",\"key\":";
    AppendJsonString(out, QlxText(key));
    out += "}\n";
  } else {
    out += QlxText(QlxMessage::kInfoType, QlxText(TypeText(archive->ArchiveType())));
    out += QlxText(QlxMessage::kInfoEntries, std::to_string(archive->Entries().size()));
    out += QlxText(QlxMessage::kInfoStored, std::to_string(stored));
    out += QlxText(QlxMessage::kInfoFiles, std::to_string(files));
    out += QlxText(QlxMessage::kInfoRatio, ratio);
    out += QlxText(QlxMessage::kInfoArchiveSize, std::to_string(archive->Size()));
    out += QlxText(QlxMessage::kInfoHidden, std::to_string(hidden));
    out += QlxText(QlxMessage::kInfoUnused, std::to_string(unused));
    out += QlxText(QlxMessage::kInfoKey, QlxText(key));
  }
  output.Data(out);
  return kExitDone;
}

}  // namespace quarlix::qlx
