/*
 * Turns message ids into text and sends error lines to one sink shared by all threads: standard
 * error at first, then the log file or syslog once SendErrorsTo switches it. MountText fills a
 * template from the table, ReportError adds the prefix and writes under sinkMutex, and
 * ReportFuseMessages hooks libfuse's logger so its warnings and errors reach the same sink in the
 * same form.
 */
#include "mount_messages.h"

#include <fuse_log.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace quarlix::mount {
namespace {

// Held both to switch the sink and for each whole write, so a line goes out entirely to one sink.
std::mutex sinkMutex;
std::FILE* logFile = nullptr;  // guarded by sinkMutex
bool toSyslog = false;         // guarded by sinkMutex

// Each template holds at most one "%arg"; kUsage, kMissingOperands and kTwoKeys hold none, so any
// argument given with them is dropped.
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
             "  --log-file FILE   in the background, append error lines to FILE\n"
             "                    (without it they go to syslog)\n"
             "  -o OPTIONS        mount options passed to FUSE (e.g. allow_other,\n"
             "                    uid=N, gid=N, umask=OCTAL)\n"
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
    case MountMessage::kNameEndsInSlash:
      return "left out '%arg': its name ends in '/', which names a folder, not a file";
    case MountMessage::kNameConflicts:
      return "left out '%arg': a file and a folder would share a path";
    case MountMessage::kEntryShort:
      return "Error uncompressing file '%arg'! It holds fewer bytes than its size.";
    case MountMessage::kCannotOpenFile:
      return "Could not open file '%arg'";
    case MountMessage::kWrongKey:
      return "the files of '%arg' do not decode with this key: give its key with --demo-key or "
             "--key, or the archive is damaged";
    case MountMessage::kBadUmask:
      return "the umask must be an octal number from 0 to 777, not '%arg'";
  }
  // Reached only for a value outside the enumerators, which MountText then turns into an empty
  // text.
  return "";
}

}  // namespace

// For example kBadKey with "12zz" gives "the key must be 16 hex digits, not '12zz'"; a template
// without "%arg" comes back unchanged.
std::string MountText(MountMessage id, std::string_view argument) {
  std::string text(Template(id));
  const auto at = text.find("%arg");
  if (at != std::string::npos) text.replace(at, 4, argument);
  return text;
}

void ReportError(std::string_view text) {
  std::string line = "quarlix-mount: ";
  line += text;
  std::lock_guard lock(sinkMutex);
  // syslog takes the text as one message, so no newline is added on this path.
  if (toSyslog) {
    syslog(LOG_ERR, "%s", line.c_str());
    return;
  }
  // One write per line, so that lines of several threads do not mix.
  line += '\n';
  std::FILE* out = logFile != nullptr ? logFile : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  // Flushed at once so each line is in the file as soon as it is reported, not held in the
  // stream's buffer.
  std::fflush(out);
}

void SendErrorsTo(std::FILE* file) {
  std::lock_guard lock(sinkMutex);
  logFile = file;
  // A null file selects syslog; openlog tags each message with the program name and process id
  // under the daemon facility.
  toSyslog = file == nullptr;
  if (toSyslog) openlog("quarlix-mount", LOG_PID, LOG_DAEMON);
}

void ReportFuseMessages() {
  fuse_set_log_func([](fuse_log_level level, const char* format, va_list args) {
    // Levels above warning are notice, info and debug in libfuse's order; they bypass the sink and
    // keep libfuse's own format.
    if (level > FUSE_LOG_WARNING) {
      // Tracing (-o debug) goes to standard error as libfuse writes it.
      std::vfprintf(stderr, format, args);
      return;
    }
    char text[1024];
    // A longer message is cut to 1023 characters; vsnprintf still ends the text with a null.
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view line(text);
    // libfuse's lines carry a prefix of their own and end in a newline.
    if (line.substr(0, 6) == "fuse: ") line.remove_prefix(6);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // For example "fuse: bad mount point\n" comes out as the line "quarlix-mount: bad mount
    // point".
    ReportError(line);
  });
}

}  // namespace quarlix::mount
