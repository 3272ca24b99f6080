/*
 * Turns the argument list into an Invocation in one pass of a Parser. Each argument is classed as
 * an operand, the "--" end marker, a long option or a bundle of short options. Each option is
 * looked up in kOptions and applied by Apply, which also records it in used_. The first operand
 * that is a word from kVerbs becomes the verb, and later operands are kept in order. The first
 * failure message stops the loop; after it, options are checked against the verb, the demo key is
 * weighed against --key, and a missing verb fails unless help or version was asked for.
 */
#include "qlx/arguments.h"

#include <charconv>
#include <initializer_list>
#include <string_view>

#include "qlx/qlx_messages.h"

namespace quarlix::qlx {
namespace {

enum class Option {
  kHelp,
  kVersion,
  kDemoKey,
  kKey,
  kVerbose,
  kQuiet,
  kLong,
  kJson,
  kDirectory,
  kStripComponents,
  kKeepOld,
  kExclude,
  kSort,
};

// One row per option: its spellings, whether it consumes a value, and the verbs it may go with,
// which are read only after parsing.
struct OptionRule {
  Option option;
  std::string_view longName;  // without "--"
  char shortName;             // 0 for none
  bool takesValue;
  std::initializer_list<Verb> verbs;  // empty: every command
};

// Searched by long name in LongOption and by letter in ShortOptions; ShortOptions keeps the last
// row with a matching letter, and no two rows here share one.
const OptionRule kOptions[] = {
    {Option::kHelp, "help", 'h', false, {}},
    {Option::kVersion, "version", 0, false, {}},
    {Option::kDemoKey, "demo-key", 0, false, {}},
    {Option::kKey, "key", 0, true, {}},
    {Option::kVerbose, "verbose", 'v', false, {}},
    {Option::kQuiet, "quiet", 'q', false, {}},
    {Option::kLong, "long", 'l', false, {Verb::kList}},
    {Option::kJson, "json", 0, false, {Verb::kList, Verb::kInfo}},
    {Option::kDirectory, "directory", 'C', true, {Verb::kExtract, Verb::kCreate, Verb::kAdd}},
    {Option::kStripComponents, "strip-components", 0, true, {Verb::kExtract}},
    {Option::kKeepOld, "keep-old", 'k', false, {Verb::kExtract}},
    {Option::kExclude, "exclude", 0, true, {Verb::kCreate, Verb::kAdd}},
    {Option::kSort, "sort", 0, true, {Verb::kCreate, Verb::kAdd}},
};

// Compared exactly with the first operand; any other word fails with kUnknownVerb.
const struct {
  std::string_view word;
  Verb verb;
} kVerbs[] = {
    {"list", Verb::kList},       {"extract", Verb::kExtract}, {"cat", Verb::kCat},
    {"info", Verb::kInfo},       {"diff", Verb::kDiff},       {"create", Verb::kCreate},
    {"add", Verb::kAdd},         {"test", Verb::kTest},       {"delete", Verb::kDelete},
    {"compact", Verb::kCompact},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly two hex digits per key byte, high digit first: "1f" gives 1*16+15 = 31. Bytes
// before a bad digit are already written, but Apply then fails and the whole invocation is
// dropped.
bool ParseKey(std::string_view text, ArchiveKey& key) {
  if (text.size() != 2 * key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParsedArguments Parse() {
    // Options are known before the command word only by their spelling;
    // whether they go with the command is checked once it is known.
    bool optionsEnded = false;
    // Stops at the first failure; next_ moves here and also in the option handlers that take the
    // following argument as a value.
    for (next_ = 0; next_ < args_.size() && failure_.empty();) {
      const std::string& arg = args_[next_++];
      // A lone "-", an empty or one-character argument, or one not starting with '-' is an
      // operand; after "--" every argument is, so "-l" there is an operand.
      if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
        Operand(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (arg[1] == '-') {
        LongOption(std::string_view(arg).substr(2));
      } else {
        ShortOptions(std::string_view(arg).substr(1));
      }
    }
    // Verb checks wait until now because options may come before the command word.
    if (failure_.empty()) CheckOptionsFitVerb();
    // Using --demo-key and --key together fails; --demo-key alone replaces the FullKey default
    // only after that check.
    if (failure_.empty() && demoKey_ && invocation_.keyGiven) Failure(QlxMessage::kTwoKeys);
    if (failure_.empty() && demoKey_) invocation_.key = DemoKey;
    if (failure_.empty() && invocation_.verb == Verb::kNone && !invocation_.help &&
        !invocation_.version) {
      Failure(QlxMessage::kNoVerb);
    }
    if (!failure_.empty()) return {std::nullopt, failure_};
    return {invocation_, {}};
  }

 private:
  // Keeps only the first message, so later checks cannot hide the real cause; emptiness of
  // failure_ is what the loop and the checks after it test.
  void Failure(QlxMessage id, std::string_view argument = {}) {
    if (failure_.empty()) failure_ = QlxText(id, argument);
  }

  // Once a verb is set, every operand is kept, even a verb word: in "list add", "add" is an
  // operand.
  void Operand(const std::string& arg) {
    if (invocation_.verb != Verb::kNone) {
      invocation_.operands.push_back(arg);
      return;
    }
    for (const auto& known : kVerbs) {
      if (arg == known.word) {
        invocation_.verb = known.verb;
        return;
      }
    }
    Failure(QlxMessage::kUnknownVerb, arg);
  }

  // The name is what comes before the first '=' and the value what follows, so "--sort=name" gives
  // "sort" and "name", and "--key=" gives an empty value. Without '=' the next argument is taken
  // whatever it looks like, so "--exclude --verbose" excludes the pattern "--verbose".
  void LongOption(std::string_view body) {
    const size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    for (const OptionRule& rule : kOptions) {
      if (rule.longName != name) continue;
      const std::string shown = "--" + std::string(name);
      if (!rule.takesValue) {
        if (equals != std::string_view::npos) return Failure(QlxMessage::kUnexpectedValue, shown);
        return Apply(rule, shown, {});
      }
      if (equals != std::string_view::npos) return Apply(rule, shown, body.substr(equals + 1));
      if (next_ >= args_.size()) return Failure(QlxMessage::kMissingValue, shown);
      return Apply(rule, shown, args_[next_++]);
    }
    Failure(QlxMessage::kUnknownOption, "--" + std::string(name));
  }

  // Flags apply in turn, so "-lv" sets both. A letter that takes a value ends the bundle: "-kCout"
  // keeps old files and sets directory "out". An unknown letter fails there, with the letters
  // before it already applied.
  void ShortOptions(std::string_view letters) {
    for (size_t at = 0; at < letters.size(); ++at) {
      const OptionRule* found = nullptr;
      for (const OptionRule& rule : kOptions) {
        if (rule.shortName != 0 && rule.shortName == letters[at]) found = &rule;
      }
      const std::string shown = std::string("-") + letters[at];
      if (found == nullptr) return Failure(QlxMessage::kUnknownOption, shown);
      if (!found->takesValue) {
        Apply(*found, shown, {});
        continue;
      }
      // The rest of the argument is the value, or else the next argument.
      if (at + 1 < letters.size()) return Apply(*found, shown, letters.substr(at + 1));
      if (next_ >= args_.size()) return Failure(QlxMessage::kMissingValue, shown);
      return Apply(*found, shown, args_[next_++]);
    }
  }

  // Each use is recorded with its spelling before it takes effect, so the verb check can name it
  // as typed. Repeated flags just set true again, --exclude accumulates, and for the other valued
  // options the last one wins.
  void Apply(const OptionRule& rule, const std::string& shown, std::string_view value) {
    used_.push_back({&rule, shown});
    switch (rule.option) {
      case Option::kHelp:
        invocation_.help = true;
        break;
      case Option::kVersion:
        invocation_.version = true;
        break;
      case Option::kDemoKey:
        demoKey_ = true;
        break;
      case Option::kKey:
        if (!ParseKey(value, invocation_.key)) return Failure(QlxMessage::kBadKey, value);
        invocation_.keyGiven = true;
        break;
      case Option::kVerbose:
        invocation_.verbose = true;
        break;
      case Option::kQuiet:
        invocation_.quiet = true;
        break;
      case Option::kLong:
        invocation_.longListing = true;
        break;
      case Option::kJson:
        invocation_.json = true;
        break;
      case Option::kDirectory:
        // "--directory=" or an empty next argument is treated as a missing value.
        if (value.empty()) return Failure(QlxMessage::kMissingValue, shown);
        invocation_.directory = value;
        break;
      case Option::kStripComponents: {
        const char* end = value.data() + value.size();
        // From_chars into an unsigned type accepts no sign, so "-1" and "+3" fail; "3x" fails
        // because parsing stops before 'x'; a number past uint32_t fails as out of range.
        const auto [at, fault] = std::from_chars(value.data(), end, invocation_.stripComponents);
        if (value.empty() || fault != std::errc() || at != end) {
          return Failure(QlxMessage::kBadNumber, value);
        }
        break;
      }
      case Option::kKeepOld:
        invocation_.keepOld = true;
        break;
      case Option::kExclude:
        invocation_.excludes.emplace_back(value);
        break;
      case Option::kSort:
        if (value != "name" && value != "none") return Failure(QlxMessage::kBadSort, value);
        // "none" clears sortByName, so a later --sort=none undoes an earlier --sort=name.
        invocation_.sortByName = value == "name";
        break;
    }
  }

  // Rules with no verbs fit every command; the first misfit in the order typed fails, e.g. "list
  // -C out" fails naming "-C".
  void CheckOptionsFitVerb() {
    if (invocation_.verb == Verb::kNone) return;
    for (const auto& [rule, shown] : used_) {
      if (rule->verbs.size() == 0) continue;
      bool fits = false;
      for (const Verb verb : rule->verbs) fits = fits || verb == invocation_.verb;
      if (!fits) return Failure(QlxMessage::kOptionNotForVerb, shown);
    }
  }

  // Held by reference, so the vector must outlive the Parser; ParseArguments uses it within one
  // call.
  const std::vector<std::string>& args_;
  size_t next_ = 0;
  Invocation invocation_;
  bool demoKey_ = false;
  // Points into the static kOptions table, so the pointers stay valid.
  std::vector<std::pair<const OptionRule*, std::string>> used_;
  std::string failure_;
};

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
  return Parser(args).Parse();
}

}  // namespace quarlix::qlx
