// The command line of quarlix-mount:
//   quarlix-mount [options] ARCHIVE MOUNTPOINT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarlix::mount {

enum class KeyChoice { kFull, kDemo, kGiven };

struct MountOptions {
  std::string archive;                        // ARCHIVE
  std::string mountPoint;                     // MOUNTPOINT
  KeyChoice keyChoice = KeyChoice::kFull;     // --demo-key, --key HEX16
  std::array<unsigned char, 8> givenKey{};    // --key HEX16
  uint64_t cacheBytes = uint64_t{256} << 20;  // --cache-mb N
  bool foreground = false;                    // -f
  std::string logFile;                        // --log-file FILE
  std::optional<unsigned> umask;              // umask=OCTAL of an -o list
  std::vector<std::string> fuseOptions;       // each -o OPTIONS, umask= taken out
  bool help = false;                          // --help
  bool version = false;                       // --version
};

// What parsing gave: the options, or the message of the first fault.
struct ParsedMountOptions {
  std::optional<MountOptions> options;
  std::string error;
};

// Parses args (without the program's name). Options may come before and
// after the operands; "--" ends them. --help and --version need no operands.
ParsedMountOptions ParseMountOptions(const std::vector<std::string>& args);

}  // namespace quarlix::mount
