/*
 * Turns the program's arguments into a RunState. One argument alone either packs a folder into an
 * archive beside it or, if it is not a folder, unpacks that archive. Two or three arguments take a
 * dash word of option letters, the archive path and, for compressing or adding, a folder. Each
 * malformed form ends in Fail with the usage message.
 */
#include "cli/command_line.h"

#include <cctype>
#include <string_view>

#include "base/messages.h"
#include "ops/extraction_path.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Letters add up, so "-ca" sets both. 'd' also turns List on, and an unknown letter is skipped,
// but at least one of a, c, l or d must appear.
RunState ParseOptionForm(int argc, const char* const* argv) {
  const std::string_view word = argv[1];
  if (word.empty() || word.front() != '-') Fail(MessageId::kUsage);

  RunState state;
  for (const char letter : word.substr(1)) {
    switch (letter) {
      case 'a':
        state.Options.Add = true;
        break;
      case 'c':
        state.Options.Compress = true;
        break;
      case 'l':
        state.Options.List = true;
        break;
      case 'd':
        state.Options.Decompress = true;
        state.Options.List = true;
        break;
      case 'q':
        state.CurrentKey = &DemoKey;
        break;
      default:  // any other character is ignored
        break;
    }
  }
  const RunOptions& options = state.Options;
  if (!options.List && !options.Decompress && !options.Compress && !options.Add) {
    Fail(MessageId::kUsage);
  }
  state.ArchivePath = argv[2];
  const bool needsDirectory = options.Compress || options.Add;
  // A folder is taken exactly when c or a is set, so "-l arc.qlx dir" and "-c arc.qlx" both fail.
  if (needsDirectory != (argc == 4)) Fail(MessageId::kUsage);
  if (needsDirectory) state.DirectoryPath = argv[3];
  return state;
}

RunState ParseSingleArgument(const char* argument) {
  RunState state;
  if (platform::QueryStatus(argument).kind == platform::FileStatus::Kind::kDirectory) {
    state.Options.PackDropped = true;
    state.DirectoryPath = argument;
    // "data/" packs into data.qlx beside the folder, not into "data/.qlx".
    std::string_view folder = argument;
    // Trailing separators go, but one character always stays: "data//" becomes "data" and so
    // data.qlx, while "/" stays "/" and is refused below.
    while (folder.size() > 1 &&
           (folder.back() == '/' || folder.back() == platform::HostSeparator())) {
      folder.remove_suffix(1);
    }
    // A root ("/", or "D:" and "D:\" on Windows) has no name to call the
    // archive by. A drive's letter and colon alone name its current folder.
    const bool driveAlone = !platform::ColonIsAPlainCharacter() && folder.size() == 2 &&
                            std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':';
    if (StripRoot(argument).empty() || driveAlone) Fail(MessageId::kUsage);
    state.ArchivePath = std::string(folder) + ".qlx";
  } else {
    state.Options.Decompress = true;
    state.ArchivePath = argument;
  }
  return state;
}

}  // namespace

RunState ParseCommandLine(int argc, const char* const* argv) {
  if (argc < 2 || argc > 4) Fail(MessageId::kUsage);
  if (argc == 2) return ParseSingleArgument(argv[1]);
  return ParseOptionForm(argc, argv);
}

}  // namespace quarlix
