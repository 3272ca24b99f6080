// Extracting entries on every core, with the rows, the files and the failure
// reported exactly those of extracting them one by one.
//
// The entries go through an ordered pipeline (base/ordered_pipeline.h): the
// directory records are its source; its work, on the lanes of the process's
// pool, takes runs of consecutive entries in directory order, reads the
// stored bytes of a run of small entries with one read, and decodes each
// entry into a file beside the entry's destination that has no name yet (or a
// temporary one, see ops/temporary_file.h); its sink puts the finished files
// in place strictly in directory order, each followed by its row. Before an
// entry of a run that may take long (a large one), the finished entries
// before it are handed over, so that they are put in place without waiting
// for it. The first entry that fails stops everything: the files of the
// entries before it are in place and their rows printed, no file of a later
// entry is put in place, and the folders this run made that are still empty
// are removed again, but for those on the way to the failing entry's file
// when it got as far as asking for its folder. Another run's file placed
// meanwhile keeps its folder; a run whose folder was removed by another's
// clean-up makes it again.
//
// An entry whose file cannot be made or written (or that runs out of memory)
// may fail only for the space, inodes, descriptors or memory that the entries
// after it take. Before such a failure stands, every entry after it is
// dropped, with its file and the folders made for it, and the entry is
// extracted again alone; from then on the entries are extracted one at a
// time, in order, so the run stops exactly where extracting one by one stops.
//
// Folders are made as the entries need them (ops/folder_maker.h), each in the
// folder made before it and held open, so the entries in it are made there
// directly. Only an entry whose folder has the name of an earlier entry's
// file waits until every entry before it is in place: that file decides
// whether the folder can be made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_format.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "base/ordered_pipeline.h"
#include "base/thread_pool.h"
#include "ops/folder_maker.h"
#include "ops/operation_events.h"
#include "ops/temporary_file.h"

namespace quarlix {

class ParallelExtractor {
 public:
  // Entries are read from source, an archive of archiveType, through cipher,
  // and their files written below destination (see ReadArchive).
  ParallelExtractor(ByteSource& source, uint32_t archiveType, const KeyedCipher& cipher,
                    OperationEvents& events, std::string_view destination = {});
  // Stops the work; files not yet put in place are removed, and so are the
  // folders made only for entries after a failing one.
  ~ParallelExtractor();
  ParallelExtractor(const ParallelExtractor&) = delete;
  ParallelExtractor& operator=(const ParallelExtractor&) = delete;

  // Hands over the next entry in directory order (the work sees it once a
  // run of them is gathered, or at Finish); waits while many entries are in
  // progress. Throws the failure of an earlier entry, if any.
  void Add(const EntryFields& fields, std::string_view name);
  // Waits until every entry handed over is in place and its row printed.
  // Throws the failure of the first entry that failed, if any.
  void Finish();

 private:
  // An entry as the directory gives it.
  struct Entry {
    EntryFields fields;
    std::string name;
    bool inTurn = false;  // its folder is made only once every entry before it is in place
  };
  // What the work made of it.
  struct Extracted {
    std::unique_ptr<TemporaryFile> output;  // the decoded file
    uint32_t produced = 0;
    uint64_t written = 0;        // bytes written to output, for progress
    bool reachedFolder = false;  // its folder was asked for: extracting it alone makes it
    bool placed = false;         // in place, its row to come
  };
  using Pipeline = OrderedPipeline<Entry, Extracted>;
  class Lane;

  // The stages.
  void Work(PipelineCore::Batch& batch, Pipeline& pipeline);
  void Extract(PipelineCore::Batch& batch, Pipeline& pipeline, uint64_t index,
               std::shared_ptr<const platform::Folder>& folder);
  void ReportWritten(uint64_t size);
  void Place(uint64_t index, Entry& entry, Extracted& out);
  bool RedoesAlone(Entry& entry, Extracted& out, const std::exception_ptr& failure);

  // Whether a folder of path (or path itself) is the name of an entry added
  // before, as Add sees them.
  bool NamesAnEarlierFile(std::string_view path) const;
  // The file of the entry at index put in place; should its folder have been
  // removed meanwhile (by another run cleaning up), the folder is made again
  // first.
  bool PlaceInItsFolder(uint64_t index, const Entry& entry, Extracted& out);

  ByteSource& source_;
  const uint32_t archiveType_;
  const KeyedCipher& cipher_;
  OperationEvents& events_;
  FolderMaker folders_;
  std::unordered_set<std::string> earlierFiles_;  // the names of the entries added, folded
  std::atomic<uint64_t> bytesRedone_{0};          // written by entries dropped, reported already
  // The folders of the failing entry that stay: those on the way to its file.
  std::optional<std::string> keepFolder_;
  std::shared_ptr<ThreadPool> pool_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::optional<Pipeline> pipeline_;  // last: its end stops the work
};

}  // namespace quarlix
