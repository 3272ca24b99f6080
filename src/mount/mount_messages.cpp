#include "mount_messages.h"

#include <cstdio>

namespace quarlix::mount {
namespace {

std::string_view Template(MountMessage id) {
  switch (id) {
    case MountMessage::kUsage:
      return "usage: quarlix-mount [options] ARCHIVE MOUNTPOINT\n"
             "Shows the archive ARCHIVE as a read-only folder at MOUNTPOINT.\n"
             "Unmount with: fusermount3 -u MOUNTPOINT\n"
             "\n"
             "  --demo-key        decipher with the demo key (the default is the full key)\n"
             "  --key HEX16       decipher with this key of 16 hex digits\n"
             "  --cache-mb N      keep up to N MiB of decoded files in memory (default 256)\n"
             "  -f                stay in the foreground\n"
             "  -o OPTIONS        mount options passed to FUSE (e.g. allow_other)\n"
             "  --help            this text\n"
             "  --version         the version of quarlix-mount and its library\n";
    case MountMessage::kVersion:
      return "quarlix-mount %arg";
    case MountMessage::kMissingOperands:
      return "an ARCHIVE and a MOUNTPOINT are needed (see --help)";
    case MountMessage::kExtraOperand:
      return "unexpected argument '%arg' (see --help)";
    case MountMessage::kUnknownOption:
      return "unknown option '%arg' (see --help)";
    case MountMessage::kMissingValue:
      return "option '%arg' needs a value (see --help)";
    case MountMessage::kBadKey:
      return "the key must be 16 hex digits, not '%arg'";
    case MountMessage::kBadCacheSize:
      return "the cache size must be a number of MiB from 0 to 1048576, not '%arg'";
    case MountMessage::kTwoKeys:
      return "--demo-key and --key cannot be used together";
    case MountMessage::kNameClimbsOut:
      return "left out '%arg': its name climbs out with '..'";
    case MountMessage::kNameEmpty:
      return "left out '%arg': its name is empty";
    case MountMessage::kNameConflicts:
      return "left out '%arg': a file and a folder would share a path";
    case MountMessage::kEntryShort:
      return "Error uncompressing file '%arg'! It holds fewer bytes than its size.";
    case MountMessage::kCannotStatArchive:
      return "Could not open file '%arg'";
  }
  return "";
}

}  // namespace

std::string MountText(MountMessage id, std::string_view argument) {
  std::string text(Template(id));
  const auto at = text.find("%arg");
  if (at != std::string::npos) text.replace(at, 4, argument);
  return text;
}

void ReportError(std::string_view text) {
  // One write per line, so that lines of several threads do not mix.
  std::string line = "quarlix-mount: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quarlix::mount
