/*
 * Template maps each QlxMessage to a string literal, and QlxText copies it and puts the argument
 * in place of its first "%arg". Texts written through Output::Data end with a newline. Failures
 * passed to Output::Message have none, because Message adds "qlx: " and the newline itself.
 * Fragments that are joined into a longer line, such as the key words, type words and progress
 * words, carry neither.
 */
#include "qlx/qlx_messages.h"

namespace quarlix::qlx {
namespace {

// The returned view points at a literal of static storage, so it stays valid after the call.
std::string_view Template(QlxMessage id) {
  switch (id) {
    case QlxMessage::kUsage:
      // Run writes this through Data for --help given without a command, since HelpOf maps
      // Verb::kNone to kUsage; each verb's text below is chosen the same way.
      return "usage: qlx COMMAND ARCHIVE [ARGUMENT...] [OPTION...]\n"
             "Lists, extracts, checks and writes Refractor2 FinkelArchive 1.0 files.\n"
             "\n"
             "Commands:\n"
             "  list ARCHIVE [PATTERN...]      the names of the entries, one a line\n"
             "  extract ARCHIVE [PATTERN...]   the entries' files, below the current folder\n"
             "  cat ARCHIVE NAME...            the entries' bytes, to standard output\n"
             "  test ARCHIVE                   decode and check every entry\n"
             "  info ARCHIVE                   type, sizes, hidden names, unused bytes, key\n"
             "  diff ARCHIVE FOLDER            what differs between the two\n"
             "  create ARCHIVE PATH...         a new archive of files and folders\n"
             "  add ARCHIVE PATH...            files and folders added in place\n"
             "  delete ARCHIVE PATTERN...      the entries chosen removed\n"
             "  compact ARCHIVE                hidden entries and unused bytes dropped\n"
             "\n"
             "Options (anywhere among the arguments; `qlx COMMAND --help` for each command's):\n"
             "  --demo-key        use the demo key (the default is the full key)\n"
             "  --key HEX16       use this key of 16 hex digits\n"
             "  -v, --verbose     name each entry as it is done\n"
             "  -q, --quiet       no progress bar and no notices\n"
             "  --help            this text\n"
             "  --version         the version of qlx\n"
             "\n"
             "Exit codes: 0 done; 1 a difference or damage found (diff, test);\n"
             "2 failure.\n";
    case QlxMessage::kUsageList:
      // The --json fields are named in the order JsonObject writes them, and -l gives the columns
      // LongRow writes under kListHeader.
      return "usage: qlx list ARCHIVE [PATTERN...] [-l] [--json]\n"
             "Writes the names of the entries, one a line, in the archive's order.\n"
             "A PATTERN chooses entries: a name chooses that entry, or all below it when it\n"
             "names a folder; '*', '?' and [...] match as in the shell ('*' also across '/').\n"
             "\n"
             "  -l, --long        also the stored and file sizes, the ratio and the type\n"
             "  --json            an array of objects: name, size, stored, offset, hidden\n"
             "  --demo-key, --key HEX16, -q, --help\n";
    case QlxMessage::kUsageExtract:
      // The usage runs onto a second line, so that [--keep-old] continues the option list.
      return "usage: qlx extract ARCHIVE [PATTERN...] [-C FOLDER] [--strip-components N]\n"
             "                   [--keep-old]\n"
             "Writes the files of the entries chosen (all without a PATTERN), each put in\n"
             "place only once whole. Names that would climb out of the folder, and links\n"
             "that lead out of it, are refused. An existing file of the same name is\n"
             "replaced.\n"
             "\n"
             "  -C, --directory FOLDER   extract below FOLDER (it must exist)\n"
             "  --strip-components N     leave out the first N folders of each name\n"
             "  -k, --keep-old           keep existing files; their entries are passed over\n"
             "  -v, --verbose            write each file's name to standard output\n"
             "  --demo-key, --key HEX16, -q, --help\n";
    case QlxMessage::kUsageCat:
      return "usage: qlx cat ARCHIVE NAME...\n"
             "Writes the bytes of the named entries to standard output, in the order named.\n"
             "Where a name is stored twice, the later entry is the one written.\n"
             "\n"
             "  --demo-key, --key HEX16, --help\n";
    case QlxMessage::kUsageTest:
      // Exit code 1 here is the code the program help gives for damage found.
      return "usage: qlx test ARCHIVE\n"
             "Decodes every entry on every core and checks it (deciphering, inflating,\n"
             "checksum and sizes), writing nothing. Names each damaged entry; exit code 1\n"
             "if there is one.\n"
             "\n"
             "  -v, --verbose     write each entry's name and result to standard output\n"
             "  --demo-key, --key HEX16, -q, --help\n";
    case QlxMessage::kUsageInfo:
      return "usage: qlx info ARCHIVE [--json]\n"
             "Writes the archive's type, its number of entries, their stored and file\n"
             "sizes and ratio, the names that a later entry hides, the bytes no entry uses,\n"
             "and which key its entries decode with.\n"
             "\n"
             "  --json            one object instead of lines\n"
             "  --demo-key, --key HEX16, --help\n";
    case QlxMessage::kUsageDiff:
      // Like test, diff uses 1 for a result found, leaving failure to the separate code named in
      // the program help.
      return "usage: qlx diff ARCHIVE FOLDER\n"
             "Compares the files the archive would extract with the files under FOLDER and\n"
             "writes, as diff -r does, the entries only in the archive, the files only in\n"
             "the folder and the names whose bytes differ. Exit code 0 when they are the\n"
             "same, 1 when they differ.\n"
             "\n"
             "  --demo-key, --key HEX16, --help\n";
    case QlxMessage::kUsageCreate:
      return "usage: qlx create ARCHIVE PATH... [-C FOLDER] [--exclude GLOB] [--sort=name]\n"
             "Writes a new archive of the files and folders named; an older archive of the\n"
             "name is replaced only once the new one is whole. A folder's files are stored\n"
             "under the folder's name, as quarlix -c stores them; a file under its name.\n"
             "\n"
             "  -C, --directory FOLDER   take the PATHs from FOLDER, names relative to it\n"
             "  --exclude GLOB           leave out the files whose name or a folder on\n"
             "                           their way matches GLOB (may be repeated)\n"
             "  --sort=name              store in the order of the names' bytes, so that the\n"
             "                           archive is the same on every machine\n"
             "  -v, --verbose            write each stored name to standard output\n"
             "  --demo-key, --key HEX16, -q, --help\n";
    case QlxMessage::kUsageAdd:
      return "usage: qlx add ARCHIVE PATH... [-C FOLDER] [--exclude GLOB] [--sort=name]\n"
             "Adds the files and folders named to the archive in place, as quarlix -a does:\n"
             "a run stopped at any moment leaves the old archive or the new one, whole.\n"
             "\n"
             "  -C, --directory FOLDER   take the PATHs from FOLDER, names relative to it\n"
             "  --exclude GLOB           leave out the files that match GLOB\n"
             "  --sort=name              add in the order of the names' bytes\n"
             "  -v, --verbose            write each stored name to standard output\n"
             "  --demo-key, --key HEX16, -q, --help\n";
    case QlxMessage::kUsageDelete:
      return "usage: qlx delete ARCHIVE PATTERN...\n"
             "Removes the entries the PATTERNs choose (as extract chooses them). The archive\n"
             "is written anew beside the old one and moved over it in one step: a run\n"
             "stopped at any moment leaves the old archive or the new one, whole. The\n"
             "stored bytes of the entries kept are copied as they are.\n"
             "\n"
             "  -v, --verbose     write each removed entry's name to standard output\n"
             "  -q, --help\n";
    case QlxMessage::kUsageCompact:
      return "usage: qlx compact ARCHIVE\n"
             "Removes the entries that a later entry of the same name hides and the bytes\n"
             "that no entry uses, written anew and moved over the old archive as delete\n"
             "does.\n"
             "\n"
             "  -v, --verbose     write each removed entry's name to standard output\n"
             "  -q, --help\n";
    case QlxMessage::kVersion:
      // Run fills in QLX_VERSION; the newline is here because the text goes out as data.
      return "qlx %arg\n";
    case QlxMessage::kNoVerb:
      return "a command is needed (see qlx --help)";
    case QlxMessage::kUnknownVerb:
      // With the word lst, Message writes the line "qlx: unknown command 'lst' (see qlx --help)".
      return "unknown command '%arg' (see qlx --help)";
    case QlxMessage::kUnknownOption:
      return "unknown option '%arg' (see --help)";
    case QlxMessage::kOptionNotForVerb:
      return "option '%arg' does not go with this command (see --help)";
    case QlxMessage::kMissingValue:
      return "option '%arg' needs a value (see --help)";
    case QlxMessage::kUnexpectedValue:
      return "option '%arg' takes no value (see --help)";
    case QlxMessage::kBadKey:
      return "the key must be 16 hex digits, not '%arg'";
    case QlxMessage::kTwoKeys:
      // This text has no %arg, so QlxText drops whatever argument it is given.
      return "--demo-key and --key cannot be used together";
    case QlxMessage::kBadNumber:
      // 4294967295 is 2^32 − 1, the largest unsigned 32-bit value.
      return "a number from 0 to 4294967295 is needed, not '%arg'";
    case QlxMessage::kBadSort:
      return "--sort takes 'name' or 'none', not '%arg'";
    case QlxMessage::kMissingArchive:
      // ArchiveOperand throws this in a UsageFailure when there are no operands, and Run shows it
      // through Message.
      return "an ARCHIVE is needed (see --help)";
    case QlxMessage::kMissingNames:
      return "the NAME of an entry is needed (see --help)";
    case QlxMessage::kMissingPaths:
      return "a PATH to store is needed (see --help)";
    case QlxMessage::kMissingFolder:
      return "a FOLDER is needed (see --help)";
    case QlxMessage::kExtraOperand:
      // RequireAtMost passes the first operand past the allowed count: with a count of 1 and
      // operands a and b, the text names 'b'.
      return "unexpected argument '%arg' (see --help)";
    case QlxMessage::kNotAFolder:
      return "'%arg' is not a folder";
    case QlxMessage::kNotFound:
      // ListVerb writes one such line for each pattern that selected nothing.
      return "'%arg' is not in the archive";
    case QlxMessage::kArchiveInItself:
      return "'%arg' cannot store itself";
    case QlxMessage::kListHeader:
      // The column widths follow LongRow: 8 for Size, a space and 9 for Stored, a space and 7 for
      // Ratio, two spaces, then Type padded to 7 before the name.
      return "    Size    Stored   Ratio  Type   Name\n";
    case QlxMessage::kOnlyInArchive:
      // These report lines end with a newline, unlike the failure texts above.
      return "Only in archive: %arg\n";
    case QlxMessage::kOnlyInFolder:
      return "Only in folder: %arg\n";
    case QlxMessage::kFilesDiffer:
      return "Files differ: %arg\n";
    case QlxMessage::kDamagedCount:
      return "%arg entries are damaged";
    case QlxMessage::kEntryOk:
      // Used per entry under test's -v, as its help describes.
      return "%arg: ok\n";
    case QlxMessage::kInfoType:
      // Each label is padded to 15 characters, so the values of all the info lines start in one
      // column.
      return "Type:          %arg\n";
    case QlxMessage::kInfoEntries:
      return "Entries:       %arg\n";
    case QlxMessage::kInfoStored:
      return "Stored bytes:  %arg\n";
    case QlxMessage::kInfoFiles:
      return "File bytes:    %arg\n";
    case QlxMessage::kInfoRatio:
      return "Ratio:         %arg\n";
    case QlxMessage::kInfoArchiveSize:
      return "Archive bytes: %arg\n";
    case QlxMessage::kInfoHidden:
      return "Hidden names:  %arg\n";
    case QlxMessage::kInfoUnused:
      return "Unused bytes:  %arg\n";
    case QlxMessage::kInfoKey:
      return "Key:           %arg\n";
    case QlxMessage::kKeyFull:
      // The key words carry no newline, since kInfoKey's template supplies it.
      return "full";
    case QlxMessage::kKeyDemo:
      return "demo";
    case QlxMessage::kKeyGiven:
      return "given";
    case QlxMessage::kKeyNone:
      return "none of full, demo and given";
    case QlxMessage::kKeyNotNeeded:
      return "not needed";
    case QlxMessage::kKeyUnknown:
      return "not known (enciphered entries carry no checksum)";
    case QlxMessage::kTypePlain:
      // The type words likewise go into kInfoType, which ends the line.
      return "0 (plain)";
    case QlxMessage::kTypeEncrypted:
      return "1 (enciphered)";
    case QlxMessage::kTypeCompressed:
      return "2 (compressed and enciphered)";
    case QlxMessage::kOutputLost:
      // It goes through Message to standard error, not to the standard output that failed.
      return "could not write to standard output";
    case QlxMessage::kOf:
      // The progress fragments begin with " of " or ", " because Draw appends them right after a
      // byte count, giving for example "1.5 KiB of 2.0 MiB, 300 KiB/s".
      return " of %arg";
    case QlxMessage::kProgressRate:
      return ", %arg/s";
    case QlxMessage::kProgressLeft:
      return ", %arg left";
  }
  // Reached only for a value outside the enumerators, since every enumerator has a case; the text
  // is then empty.
  return "";
}

}  // namespace

// Only the first "%arg" is replaced, so an argument that itself holds "%arg" is not expanded
// again. A template without one ignores the argument, and the default empty argument just removes
// the placeholder, kVersion giving "qlx \n".
std::string QlxText(QlxMessage id, std::string_view argument) {
  std::string text(Template(id));
  const auto at = text.find("%arg");
  // 4 is the length of "%arg".
  if (at != std::string::npos) text.replace(at, 4, argument);
  return text;
}

}  // namespace quarlix::qlx
