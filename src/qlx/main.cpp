// The qlx executable: a command line of verbs over the operations, beside
// the fixed quarlix. Data goes to standard output, messages to standard
// error; the exit code is 0 (done), 1 (a difference or damage found) or 2
// (failure). The one place that reports a failure and ends the run.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/messages.h"
#include "platform/program.h"
#include "qlx/arguments.h"
#include "qlx/output.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {
namespace {

QlxMessage HelpOf(Verb verb) {
  switch (verb) {
    case Verb::kList:
      return QlxMessage::kUsageList;
    case Verb::kExtract:
      return QlxMessage::kUsageExtract;
    case Verb::kCat:
      return QlxMessage::kUsageCat;
    case Verb::kTest:
      return QlxMessage::kUsageTest;
    case Verb::kInfo:
      return QlxMessage::kUsageInfo;
    case Verb::kDiff:
      return QlxMessage::kUsageDiff;
    case Verb::kCreate:
      return QlxMessage::kUsageCreate;
    case Verb::kAdd:
      return QlxMessage::kUsageAdd;
    case Verb::kDelete:
      return QlxMessage::kUsageDelete;
    case Verb::kCompact:
      return QlxMessage::kUsageCompact;
    case Verb::kNone:
      break;
  }
  return QlxMessage::kUsage;
}

int Dispatch(const Invocation& invocation, Output& output) {
  switch (invocation.verb) {
    case Verb::kList:
      return ListVerb(invocation, output);
    case Verb::kExtract:
      return ExtractVerb(invocation, output);
    case Verb::kCat:
      return CatVerb(invocation, output);
    case Verb::kInfo:
      return InfoVerb(invocation, output);
    case Verb::kDiff:
      return DiffVerb(invocation, output);
    case Verb::kCreate:
      return CreateVerb(invocation, output);
    case Verb::kAdd:
      return AddVerb(invocation, output);
    case Verb::kDelete:
      return DeleteVerb(invocation, output);
    case Verb::kCompact:
      return CompactVerb(invocation, output);
    case Verb::kTest:
      return TestVerb(invocation, output);
    case Verb::kNone:
      break;
  }
  return kExitFailed;
}

int Run(int argc, char** argv) {
  // A reader that goes away makes the remaining output fail, not the run.
  platform::IgnoreBrokenPipe();
  Output output;
  std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  const ParsedArguments parsed = ParseArguments(args);
  if (!parsed.invocation) {
    output.Message(parsed.failure);
    return kExitFailed;
  }
  const Invocation& invocation = *parsed.invocation;
  int code = kExitDone;
  if (invocation.help) {
    output.Data(QlxText(HelpOf(invocation.verb)));
  } else if (invocation.version) {
    output.Data(QlxText(QlxMessage::kVersion, QLX_VERSION));
  } else {
    try {
      code = Dispatch(invocation, output);
    } catch (const FatalError& error) {
      output.Failure(error);
      code = kExitFailed;
    } catch (const UsageFailure& failure) {
      output.Message(failure.text);
      code = kExitFailed;
    } catch (const std::bad_alloc&) {
      output.Failure(MakeFatal(MessageId::kOutOfMemory));
      code = kExitFailed;
    }
  }
  if (!output.Finish()) {
    output.Message(QlxText(QlxMessage::kOutputLost));
    code = kExitFailed;
  }
  return code;
}

}  // namespace
}  // namespace quarlix::qlx

int main(int argc, char** argv) { return quarlix::qlx::Run(argc, argv); }
