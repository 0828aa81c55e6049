// Sorts snapshots of the result box on a thread of its own, so the UI thread only takes a
// snapshot and swaps the result in. Owned by the presenter on the UI thread: Start and the
// destructor run there; the done callback runs on the sorting thread and must only hand the
// result over (post it to the UI thread). Destroying the worker cancels a sort under way and
// waits for the thread; a cancelled sort calls nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "text/line_document.h"
#include "base/thread_annotations.h"

namespace quillon {

class SortWorker {
 public:
  using Done = std::function<void(LineDocument::Reordered)>;

  SortWorker();
  ~SortWorker();
  SortWorker(const SortWorker&) = delete;
  SortWorker& operator=(const SortWorker&) = delete;

  // Sorts the snapshot's lines but its empty last one. Lines [0, sortedCount) are already
  // in sorted order: only the rest is sorted and merged in. One sort at a time: the caller
  // waits for done before it starts the next.
  void Start(LineDocument::Snapshot snapshot, std::size_t sortedCount, Done done) EXCLUDES(mutex_);
  // Drops the sort under way, if any; its done is not called.
  void Cancel() EXCLUDES(mutex_);

 private:
  struct Job {
    LineDocument::Snapshot snapshot;
    std::size_t sortedCount = 0;
    Done done;
    std::uint64_t generation = 0;
  };
  void Run() EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar wake_;
  std::optional<Job> job_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Bumped by Cancel: a sort of an older one reports nothing.
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  std::atomic<bool> cancel_{false};
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace quillon
