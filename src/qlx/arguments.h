// The command line of qlx: a command word, its operands and options, the
// options anywhere among the operands as GNU tools take them ("--" ends the
// options). Long options take their value as the next argument or after '=';
// short ones may be bundled ("-lv") and take a value attached or next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_keys.h"

namespace quarlix::qlx {

enum class Verb {
  kNone,
  kList,
  kExtract,
  kCat,
  kTest,
  kInfo,
  kDiff,
  kCreate,
  kAdd,
  kDelete,
  kCompact,
};

struct Invocation {
  Verb verb = Verb::kNone;
  std::vector<std::string> operands;  // after the command word: the archive first
  bool help = false;                  // --help, -h
  bool version = false;               // --version
  bool verbose = false;               // -v, --verbose
  bool quiet = false;                 // -q, --quiet
  bool longListing = false;           // -l, --long (list)
  bool json = false;                  // --json (list, info)
  ArchiveKey key = FullKey;           // --demo-key, --key HEX16
  bool keyGiven = false;              // --key
  std::string directory;              // -C, --directory (extract, create, add)
  uint32_t stripComponents = 0;       // --strip-components N (extract)
  bool keepOld = false;               // -k, --keep-old (extract)
  std::vector<std::string> excludes;  // --exclude GLOB (create, add)
  bool sortByName = false;            // --sort=name (create, add)
};

struct ParsedArguments {
  std::optional<Invocation> invocation;
  std::string failure;  // the message when invocation is empty
};

// Parses args (without the program's name). The operands are not counted
// here: each command checks its own.
ParsedArguments ParseArguments(const std::vector<std::string>& args);

}  // namespace quarlix::qlx
