// Removing entries from an archive on disk through the C interface: delete
// and compact over the core's rewrite (ops/rewrite_archive.h).
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_status.h"
#include "ops/operation_events.h"
#include "ops/rewrite_archive.h"
#include "quarlix/quarlix.h"

using quarlix::api::Guard;
using quarlix::api::Require;

namespace {

// What a rewrite tells the caller.
void Report(const quarlix::RewriteSummary& summary, uint32_t* removed, uint64_t* old_size,
            uint64_t* new_size) {
  // Each output pointer is optional: a null one is skipped, so a caller can ask for only the
  // counts it wants.
  if (removed != nullptr) *removed = summary.RemovedEntries;
  if (old_size != nullptr) *old_size = summary.OldSize;
  if (new_size != nullptr) *new_size = summary.NewSize;
}

// Writes an empty summary's values into every output given, so a call that fails still leaves them
// set.
void Clear(uint32_t* removed, uint64_t* old_size, uint64_t* new_size) {
  Report({}, removed, old_size, new_size);
}

}  // namespace

extern "C" {

quarlix_status quarlix_delete(const char* path, const char* const* names, size_t count,
                              uint32_t* removed) {
  // Cleared before Guard, so a null path or a cancel returns with removed already reset.
  Clear(removed, nullptr, nullptr);
  return Guard(nullptr, [&] {
    Require(path != nullptr, "path");
    // A null array is accepted only with count 0, which passes an empty list.
    Require(names != nullptr || count == 0, "names");
    std::vector<std::string> wanted;
    wanted.reserve(count);
    for (size_t index = 0; index < count; ++index) {
      // Every name is checked before the rewrite starts, so a null third name fails the call
      // before the archive is touched.
      Require(names[index] != nullptr, "names");
      wanted.emplace_back(names[index]);
    }
    // A plain OperationEvents, so no progress from the rewrite reaches the caller.
    quarlix::OperationEvents quiet;
    Report(quarlix::DeleteNamedEntries(path, wanted, quiet), removed, nullptr, nullptr);
  });
}

quarlix_status quarlix_delete_chosen(const char* path, quarlix_choose_fn choose, void* context,
                                     uint32_t* removed) {
  Clear(removed, nullptr, nullptr);
  return Guard(nullptr, [&] {
    Require(path != nullptr, "path");
    Require(choose != nullptr, "choose");
    quarlix::OperationEvents quiet;
    const auto chosen = [&](uint32_t index, std::string_view storedName) {
      // The stored name, followed by a zero byte.
      const std::string name(storedName);
      // The length excludes the zero byte that c_str adds.
      const int answer = choose(context, index, name.c_str(), name.size());
      // Negative cancels the whole delete, positive deletes the entry, zero keeps it; with answers
      // 1, 0, -1 the call fails as cancelled and removed stays 0.
      if (answer < 0) quarlix::Fail(quarlix::MessageId::kCancelled);
      return answer != 0;
    };
    Report(quarlix::DeleteEntries(path, chosen, quiet), removed, nullptr, nullptr);
  });
}

quarlix_status quarlix_compact(const char* path, uint32_t* removed, uint64_t* old_size,
                               uint64_t* new_size) {
  Clear(removed, old_size, new_size);
  return Guard(nullptr, [&] {
    Require(path != nullptr, "path");
    quarlix::OperationEvents quiet;
    Report(quarlix::CompactArchive(path, quiet), removed, old_size, new_size);
  });
}

}  // extern "C"
