// Testing an open archive through the C interface: every entry decoded and
// checked, each result handed to the caller in catalogue order.
#include <optional>
#include <string>

#include "lib/api_status.h"
#include "lib/archive_handle.h"
#include "ops/operation_events.h"
#include "ops/test_archive.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {
namespace {

// Hands each entry's result of a test to the caller's callback, in catalogue
// order on the calling thread; keeps the first failure.
class TestResults final : public OperationEvents {
 public:
  TestResults(quarlix_test_fn tested, void* context) : tested_(tested), context_(context) {}

  void EntryTested(uint32_t index, std::string_view name, uint32_t, uint32_t,
                   const FatalError* failure) override {
    if (failure != nullptr && !firstFailure) firstFailure = *failure;
    if (tested_ == nullptr) return;
    const std::string text(name);
    const std::string message = failure != nullptr ? failure->Text() : std::string();
    const quarlix_status status = failure != nullptr ? StatusOf(failure->Id) : QUARLIX_OK;
    if (tested_(context_, index, text.c_str(), status, message.c_str()) != 0) {
      Fail(MessageId::kCancelled);
    }
  }

  std::optional<FatalError> firstFailure;

 private:
  quarlix_test_fn tested_;
  void* context_;
};

}  // namespace
}  // namespace quarlix::api

using quarlix::api::Guard;
using quarlix::api::Require;

extern "C" {

quarlix_status quarlix_test(quarlix_archive* archive, quarlix_test_fn tested, void* context,
                            uint32_t* damaged) {
  if (damaged != nullptr) *damaged = 0;
  return Guard(quarlix::api::ErrorOf(archive), [&] {
    Require(archive != nullptr, "archive");
    quarlix::api::TestResults events(tested, context);
    const quarlix::TestSummary summary = quarlix::TestEntries(
        *archive->source, archive->archiveType, archive->entries, archive->key, events);
    if (damaged != nullptr) *damaged = summary.Damaged;
    if (events.firstFailure) throw *events.firstFailure;
  });
}

}  // extern "C"
