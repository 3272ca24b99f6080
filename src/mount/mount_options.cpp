/*
 * Turns the argument list into MountOptions, or into the message of the first fault.
 * ParseMountOptions walks the arguments once, sorting operands from options and taking each
 * option's value glued on, after '=', or from the next argument; helpers check a key, a cache size
 * and an -o list, whose umask= item is taken out. Key conflicts and operand counts are judged only
 * after the walk.
 */
#include "mount_options.h"

#include <algorithm>
#include <charconv>

#include "mount_messages.h"

namespace quarlix::mount {
namespace {

// In MiB: 1 << 20 MiB shifted left by 20 is 1 << 40 bytes, well inside uint64_t.
constexpr uint64_t kLargestCacheMb = uint64_t{1} << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each pair of hex digits, in either case, makes one byte, high digit first: "1f" gives 1 * 16 +
// 15 = 31. On a bad character key may already hold the bytes before it.
bool ParseKey(const std::string& text, std::array<unsigned char, 8>& key) {
  if (text.size() != 2 * key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

bool ParseCacheMb(const std::string& text, uint64_t& bytes) {
  uint64_t megabytes = 0;
  const char* end = text.data() + text.size();
  const auto [at, fault] = std::from_chars(text.data(), end, megabytes);
  // from_chars takes no sign or spaces, so "+5" and " 5" fail, as do trailing text and an empty
  // value; "256" becomes 256 << 20 = 268435456 bytes.
  if (text.empty() || fault != std::errc() || at != end || megabytes > kLargestCacheMb) {
    return false;
  }
  bytes = megabytes << 20;
  return true;
}

// Takes umask=OCTAL out of list, an -o value of options separated by ','
// (with '\' escaping): the mount applies it itself, so that it only ever
// takes permissions away. False if its value is not an octal mode.
bool TakeUmask(std::string& list, std::optional<unsigned>& umask, std::string& bad) {
  std::string kept;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = start;
    while (end < list.size() && list[end] != ',') end += list[end] == '\\' ? 2 : 1;
    end = std::min(end, list.size());
    const std::string item = list.substr(start, end - start);
    // Of several umask= items the last valid one wins; on a bad value the list is left as it was.
    if (item.compare(0, 6, "umask=") == 0) {
      const std::string value = item.substr(6);
      unsigned mode = 0;
      const char* last = value.data() + value.size();
      const auto [at, fault] = std::from_chars(value.data(), last, mode, 8);
      // Base 8 rejects the digits 8 and 9: "027" gives 23, while "1000" gives 512, above 0777, and
      // fails.
      if (value.empty() || fault != std::errc() || at != last || mode > 0777) {
        bad = value;
        return false;
      }
      umask = mode;
    } else if (!item.empty()) {
      if (!kept.empty()) kept += ',';
      kept += item;
    }
    start = end + 1;
  }
  list = kept;
  return true;
}

ParsedMountOptions Failure(MountMessage id, const std::string& argument = {}) {
  return {std::nullopt, MountText(id, argument)};
}

}  // namespace

ParsedMountOptions ParseMountOptions(const std::vector<std::string>& args) {
  MountOptions options;
  std::vector<std::string> operands;
  bool keyGiven = false;
  bool demoGiven = false;
  bool optionsEnded = false;
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    // Operands are arguments not starting with '-', the empty argument, a lone "-", and everything
    // after "--".
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
      continue;
    }
    // The value of an option: after '=' (long options), glued on (-oVALUE),
    // or the next argument.
    const auto valueOf = [&](const std::string& name, std::optional<std::string>& value) {
      if (arg.size() > name.size()) {
        // "--cache-mb=64" drops the '=' and gives "64", "-oro" gives "ro"; with nothing glued on,
        // the next argument is taken even if it starts with '-', and at moves past it.
        value = arg.substr(name.size() + (arg[name.size()] == '=' ? 1 : 0));
      } else if (at + 1 < args.size()) {
        value = args[++at];
      }
    };
    const auto startsWith = [&](const std::string& name) {
      // A two-character name matches with anything glued on (-oro), a long one only alone or
      // before '=', so "--keys" falls through to the unknown-option fault.
      return arg == name || (arg.compare(0, name.size(), name) == 0 &&
                             (name.size() == 2 || arg[name.size()] == '='));
    };
    std::optional<std::string> value;
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version" || arg == "-V") {
      options.version = true;
    } else if (arg == "-f") {
      options.foreground = true;
    } else if (arg == "--demo-key") {
      demoGiven = true;
    } else if (startsWith("--key")) {
      valueOf("--key", value);
      if (!value) return Failure(MountMessage::kMissingValue, "--key");
      if (!ParseKey(*value, options.givenKey)) return Failure(MountMessage::kBadKey, *value);
      keyGiven = true;
    } else if (startsWith("--cache-mb")) {
      valueOf("--cache-mb", value);
      if (!value) return Failure(MountMessage::kMissingValue, "--cache-mb");
      if (!ParseCacheMb(*value, options.cacheBytes)) {
        return Failure(MountMessage::kBadCacheSize, *value);
      }
    } else if (startsWith("--log-file")) {
      valueOf("--log-file", value);
      if (!value || value->empty()) return Failure(MountMessage::kMissingValue, "--log-file");
      options.logFile = *value;
    } else if (startsWith("-o")) {
      valueOf("-o", value);
      if (!value || value->empty()) return Failure(MountMessage::kMissingValue, "-o");
      std::string bad;
      if (!TakeUmask(*value, options.umask, bad)) return Failure(MountMessage::kBadUmask, bad);
      // An -o list made only of umask= leaves nothing to pass on; each other -o list stays a
      // separate entry, in order.
      if (!value->empty()) options.fuseOptions.push_back(*value);
    } else {
      return Failure(MountMessage::kUnknownOption, arg);
    }
  }
  // A fault met during the walk still wins over --help, but the key and operand checks below are
  // skipped.
  if (options.help || options.version) return {options, {}};
  if (keyGiven && demoGiven) return Failure(MountMessage::kTwoKeys);
  if (demoGiven) options.keyChoice = KeyChoice::kDemo;
  if (keyGiven) options.keyChoice = KeyChoice::kGiven;
  if (operands.size() < 2) return Failure(MountMessage::kMissingOperands);
  if (operands.size() > 2) return Failure(MountMessage::kExtraOperand, operands[2]);
  options.archive = operands[0];
  options.mountPoint = operands[1];
  return {options, {}};
}

}  // namespace quarlix::mount
