// Extracting entries on every core, with the rows, the files and the failure
// reported exactly those of extracting them one by one.
//
// Worker threads (one per core) take runs of consecutive entries in directory
// order, read the stored bytes of a run of small entries with one read, and
// decode each entry into a file beside the entry's destination that has no
// name yet (or a temporary one, see ops/temporary_file.h). The finished files
// are then put in place strictly in directory order, each followed by its
// row, by whichever worker finds the next ones finished. Entries are handed
// over, taken and put in place in runs, so that the threads meet once per run
// rather than several times per entry; before an entry of a run that may take
// long (a large one), the finished entries before it are handed over, so that
// they are put in place without waiting for it. The first entry that fails stops
// everything: the files of the entries before it are in place and their rows
// printed, no file of a later entry is put in place, and the folders this
// run made that are still empty are removed again, but for those on the way
// to the failing entry's file when it got as far as asking for its folder.
// Another run's file placed meanwhile keeps its folder; a run whose folder
// was removed by another's clean-up makes it again.
//
// An entry whose file cannot be made or written (or that runs out of memory)
// may fail only for the space, inodes, descriptors or memory that the entries
// after it take. Before such a failure stands, every entry after it is
// dropped, with its file and the folders made for it, and the entry is
// extracted again alone; from then on the entries are extracted one at a
// time, in order, so the run stops exactly where extracting one by one stops.
//
// Folders are made as the entries need them, each in the folder made before
// it and held open, so the entries in it are made there directly. Only an
// entry whose folder has the name of an earlier entry's file waits until
// every entry before it is in place: that file decides whether the folder can
// be made.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_format.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "base/messages.h"
#include "base/thread_pool.h"
#include "ops/operation_events.h"
#include "ops/temporary_file.h"

namespace quarlix {

class ParallelExtractor {
 public:
  // Entries are read from source, an archive of archiveType, through cipher,
  // and their files written below destination (see ReadArchive).
  ParallelExtractor(ByteSource& source, uint32_t archiveType, const KeyedCipher& cipher,
                    OperationEvents& events, std::string_view destination = {});
  // Stops the workers; files not yet put in place are removed, and so are the
  // folders made only for entries after a failing one.
  ~ParallelExtractor();
  ParallelExtractor(const ParallelExtractor&) = delete;
  ParallelExtractor& operator=(const ParallelExtractor&) = delete;

  // Hands over the next entry in directory order (the workers see it once a
  // run of them is gathered, or at Finish); waits while many entries are in
  // progress. Throws the failure of an earlier entry, if any.
  void Add(const EntryFields& fields, std::string_view name);
  // Waits until every entry handed over is in place and its row printed.
  // Throws the failure of the first entry that failed, if any.
  void Finish();

 private:
  struct Slot {
    enum class State { kFree, kWaiting, kTaken, kDone };
    State state = State::kFree;
    EntryFields fields;
    std::string name;
    bool inTurn = false;         // its folder is made only once every entry before it is in place
    bool reachedFolder = false;  // its folder was asked for: extracting it alone makes it
    std::unique_ptr<TemporaryFile> output;  // the decoded file, once done
    uint32_t produced = 0;
    uint64_t written = 0;  // bytes written to output, for progress
    std::optional<FatalError> failure;
  };
  struct Pending {
    EntryFields fields;
    std::string name;
    bool inTurn;
  };
  // A folder made by this run for the entry at index.
  struct MadeFolder {
    uint64_t index;
    std::string path;
    std::optional<platform::FileIdentity> identity;  // so that only this folder is removed
  };
  void Work();
  // Hands the gathered entries over to the workers.
  void Publish();
  // Marks the slots from first up to end as done and moves what is next in
  // order into place unless another worker is doing so; the lock is held.
  void MarkDone(uint64_t first, uint64_t end, std::unique_lock<std::mutex>& lock);
  // Waits until every entry before the one at index is in place; the
  // caller's finished entries before it, from firstUnpublished on, are marked
  // done first. False if the run failed or ended meanwhile.
  bool AwaitTurn(uint64_t index, uint64_t& firstUnpublished);
  // The folder at parentPath below the destination for the entry at index,
  // making the missing folders, each in the one before it. A folder that was
  // there before is cleared, the first time, of what killed runs left in it.
  // Folders used lately are kept open. Throws the entry's failure if the
  // folder cannot be reached below the destination.
  std::shared_ptr<const platform::Folder> ReachFolder(uint64_t index, std::string_view entryName,
                                                      std::string_view parentPath);
  // Whether a folder of path (or path itself) is the name of an entry added
  // before, as Add sees them.
  bool NamesAnEarlierFile(std::string_view path) const;
  // Removes the folders this run made for the entry at from or later that
  // are still empty, but for keep and the folders on the way to it.
  void RemoveEmptyFoldersMade(const std::optional<std::string>& keep, uint64_t from = 0);
  // Once no worker holds an entry from committed_ on, drops them all, their
  // files and the folders made for them, to be taken again one by one; the
  // lock is held.
  void RetryAloneOnceIdle();
  // Forgets the folders held open: one of them was removed meanwhile.
  void ForgetOpenFolders();
  // The file of the entry at index, finished in slot, put in place; should
  // its folder have been removed meanwhile (by another run cleaning up), the
  // folder is made again first. Throws the entry's failure.
  bool PlaceInItsFolder(uint64_t index, Slot& slot);
  // Moves the finished files that are next in order into place; called by a
  // worker with the lock held, which it gives up while it moves a run of them.
  void CommitInOrder(std::unique_lock<std::mutex>& lock);
  Slot& SlotOf(uint64_t index) { return slots_[index % slots_.size()]; }

  ByteSource& source_;
  const uint32_t archiveType_;
  const KeyedCipher& cipher_;
  OperationEvents& events_;
  const std::string destination_;
  const unsigned workers_;  // worker threads to start

  std::mutex mutex_;
  std::condition_variable workReady_;             // workers wait for an entry
  std::condition_variable slotsFreed_;            // Add and Finish wait for progress
  std::condition_variable turnReached_;           // workers wait to make folders in order
  std::vector<Slot> slots_;                       // a ring of the entries in progress
  std::vector<Pending> pending_;                  // entries gathered by Add, not handed over yet
  size_t turnWaiters_ = 0;                        // workers waiting on turnReached_
  uint64_t added_ = 0;                            // entries handed over
  uint64_t taken_ = 0;                            // entries a worker has taken
  uint64_t committed_ = 0;                        // entries in place and their rows printed
  bool committing_ = false;                       // a worker is moving files into place
  std::atomic<uint64_t> placed_{0};               // committed_, read without the lock
  std::unordered_set<std::string> earlierFiles_;  // the names of the entries added, as folder keys

  // After a failure that work ahead may have caused (see above); with mutex_.
  bool retrying_ = false;           // the entry at committed_ waits to be extracted again alone
  bool oneByOne_ = false;           // from then on, entries are taken one at a time, in turn
  uint64_t foldersGeneration_ = 0;  // counts the removals of folders made ahead
  unsigned releasing_ = 0;          // committers closing the files they let go, lock given up
  std::atomic<uint64_t> bytesRedone_{0};  // written by entries dropped, reported already

  std::mutex folderMutex_;  // guards what follows; held while a folder is made
  // The folders used last, held open for the entries in them, by their path
  // with '/' between the components.
  std::unordered_map<std::string, std::shared_ptr<const platform::Folder>> openFolders_;
  std::unordered_set<std::string> clearedFolders_;  // made by this run, or cleared of leftovers
  std::vector<MadeFolder> madeFolders_;             // made by this run for entries not yet in place
  bool stopping_ = false;
  std::optional<FatalError>
      failure_;  // of the first failing entry, once all before it are in place
  std::atomic<bool> cancelled_{false};  // a failure or the end: workers drop what they do
  std::vector<ThreadPool::Task> workerTasks_;
  std::optional<ThreadPool> pool_;  // last: its end joins the workers
};

}  // namespace quarlix
