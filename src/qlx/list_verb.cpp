// qlx list: the names of the entries, one a line; with -l their sizes, ratio
// and type; with --json an array of objects.
#include <cstdio>
#include <string>
#include <vector>

#include "ops/archive_catalogue.h"
#include "ops/name_patterns.h"
#include "qlx/json_text.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {
namespace {

// Any archive type other than Plain and Encrypted is shown as "zlib". Each word is at most five
// characters, so the padding LongRow adds to reach seven columns is never negative.
std::string_view TypeWord(uint32_t archiveType) {
  switch (archiveType) {
    case Plain:
      return "plain";
    case Encrypted:
      return "ciph";
    default:
      return "zlib";
  }
}

// The part of the file's size that storing it saved, as gzip -l shows it.
std::string Ratio(uint32_t cSize, uint32_t uSize) {
  // For example, cSize 250 and uSize 1000 give 75.0. A stored size above the file size gives a
  // negative share, 1200 of 1000 giving -20.0, and an empty file gives 0.0 instead of dividing by
  // zero.
  const double saved = uSize == 0 ? 0.0 : 100.0 * (1.0 - double(cSize) / double(uSize));
  char text[16];
  std::snprintf(text, sizeof text, "%6.1f%%", saved);
  return text;
}

void LongRow(std::string& out, const Output& output, const DirectoryEntry& entry,
             uint32_t archiveType) {
  char numbers[64];
  // The file size comes first, then the stored size, at widths 8 and 9, so the columns stand under
  // kListHeader's Size and Stored.
  std::snprintf(numbers, sizeof numbers, "%8u %9u ", entry.Fields.USize, entry.Fields.CSize);
  out += numbers;
  out += Ratio(entry.Fields.CSize, entry.Fields.USize);
  out += "  ";
  const std::string_view type = TypeWord(archiveType);
  out += type;
  out.append(7 - type.size(), ' ');
  out += output.Shown(NameAsText(entry.Name));
  out += '\n';
}

void JsonObject(std::string& out, const DirectoryEntry& entry, bool hidden) {
  out += "{\"name\":";
  AppendJsonString(out, NameAsText(entry.Name));
  out += ",\"size\":" + std::to_string(entry.Fields.USize);
  out += ",\"stored\":" + std::to_string(entry.Fields.CSize);
  out += ",\"offset\":" + std::to_string(entry.Fields.DataOffset);
  out += hidden ? ",\"hidden\":true}" : ",\"hidden\":false}";
}

}  // namespace

int ListVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  QlxEvents events(output, invocation.verbose, invocation.quiet);
  const auto archive = ArchiveCatalogue::Open(archivePath, events);
  NamePatterns patterns({invocation.operands.begin() + 1, invocation.operands.end()});
  const std::vector<DirectoryEntry>& entries = archive->Entries();
  std::vector<bool> hidden;
  // Computed only for JSON, so hidden stays empty otherwise and is indexed only in the JSON branch
  // below.
  if (invocation.json) hidden = HiddenEntries(entries);

  std::string out;
  if (invocation.json) out += '[';
  if (invocation.longListing && !invocation.json) out += QlxText(QlxMessage::kListHeader);
  bool first = true;
  for (size_t index = 0; index < entries.size(); ++index) {
    const DirectoryEntry& entry = entries[index];
    if (!patterns.Selects(NameAsText(entry.Name))) continue;
    if (invocation.json) {
      // The first object is preceded by a newline and every later one by a comma and a newline, so
      // the array never ends in a trailing comma.
      out += first ? "\n" : ",\n";
      JsonObject(out, entry, hidden[index]);
    } else if (invocation.longListing) {
      LongRow(out, output, entry, archive->ArchiveType());
    } else {
      out += output.Shown(NameAsText(entry.Name));
      out += '\n';
    }
    // Set false only after an entry the patterns selected, so the closing text can tell an empty
    // array, written as "[]", from a filled one.
    first = false;
    // Written in pieces, so that a long listing starts at once and needs
    // little memory.
    if (out.size() >= (64 << 10)) {
      output.Data(out);
      out.clear();
    }
  }
  if (invocation.json) out += first ? "]\n" : "\n]\n";
  output.Data(out);

  int code = kExitDone;
  // Every pattern that selected no entry is named on standard error and makes the exit code
  // kExitFailed, after the whole listing has been written.
  for (const std::string& unused : patterns.Unused()) {
    output.Message(QlxText(QlxMessage::kNotFound, unused));
    code = kExitFailed;
  }
  return code;
}

}  // namespace quarlix::qlx
