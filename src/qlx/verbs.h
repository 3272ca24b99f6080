// The commands of qlx, one entry point each. Each checks its operands, runs
// its operation and returns the exit code; failures are thrown as FatalError
// (the core's) or UsageFailure (the command line's), and main reports them.
#pragma once

#include <string>

#include "qlx/arguments.h"
#include "qlx/output.h"

namespace quarlix::qlx {

// The exit codes, as qlx(1) documents them.
constexpr int kExitDone = 0;
constexpr int kExitFound = 1;  // a difference (diff) or a damaged entry (test) found
constexpr int kExitFailed = 2;

struct UsageFailure {
  std::string text;
};

int ListVerb(const Invocation& invocation, Output& output);
int InfoVerb(const Invocation& invocation, Output& output);
int ExtractVerb(const Invocation& invocation, Output& output);
int CatVerb(const Invocation& invocation, Output& output);
int DiffVerb(const Invocation& invocation, Output& output);
int TestVerb(const Invocation& invocation, Output& output);
int CreateVerb(const Invocation& invocation, Output& output);
int AddVerb(const Invocation& invocation, Output& output);
int DeleteVerb(const Invocation& invocation, Output& output);
int CompactVerb(const Invocation& invocation, Output& output);

// The archive, the first operand; UsageFailure if there is none.
const std::string& ArchiveOperand(const Invocation& invocation);
// Fails with UsageFailure naming the first operand after count.
void RequireAtMost(const Invocation& invocation, size_t count);

}  // namespace quarlix::qlx
