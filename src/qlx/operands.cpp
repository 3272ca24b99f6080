// The checks of operands that the commands share.
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {

const std::string& ArchiveOperand(const Invocation& invocation) {
  if (invocation.operands.empty()) throw UsageFailure{QlxText(QlxMessage::kMissingArchive)};
  return invocation.operands.front();
}

void RequireAtMost(const Invocation& invocation, size_t count) {
  if (invocation.operands.size() > count) {
    throw UsageFailure{QlxText(QlxMessage::kExtraOperand, invocation.operands[count])};
  }
}

}  // namespace quarlix::qlx
