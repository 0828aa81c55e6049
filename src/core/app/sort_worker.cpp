#include "app/sort_worker.h"

#include "text/line_sort.h"
#include "base/memory.h"

namespace quillon {

namespace {

// The snapshot's lines as Count() counts them: the empty line after the last break is not one.
class SnapshotLines final : public LineSource {
 public:
  explicit SnapshotLines(const LineDocument::Snapshot& snapshot) : snapshot_(snapshot) {
    size_ = snapshot.Size();
    if (size_ > 0 && snapshot.Line(size_ - 1).empty()) --size_;
  }
  std::size_t Size() const override { return size_; }
  std::u16string_view Line(std::size_t i) const override { return snapshot_.Line(i); }
  // A scan lists each file once (scan_task.h), so lines made from files are different files.
  bool FromFile(std::size_t i) const override { return snapshot_.Tag(i) != kNoRecord; }

 private:
  const LineDocument::Snapshot& snapshot_;
  std::size_t size_;
};

}  // namespace

SortWorker::SortWorker() : thread_([this] { Run(); }) {}

SortWorker::~SortWorker() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    job_.reset();
  }
  cancel_.store(true);
  wake_.Signal();
  thread_.join();
}

void SortWorker::Start(LineDocument::Snapshot snapshot, std::size_t sortedCount, Done done) {
  {
    MutexLock lock(mutex_);
    job_ = Job{std::move(snapshot), sortedCount, std::move(done), generation_};
    cancel_.store(false);
  }
  wake_.Signal();
}

void SortWorker::Cancel() {
  MutexLock lock(mutex_);
  job_.reset();
  ++generation_;
  cancel_.store(true);
}

void SortWorker::Run() {
  LineCollator collator;  // one per thread
  while (true) {
    Job job;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && !job_.has_value()) wake_.Wait(mutex_);
      if (stopping_) return;
      job = std::move(*job_);
      job_.reset();
    }
    const SnapshotLines lines(job.snapshot);
    const std::size_t sorted = std::min(job.sortedCount, lines.Size());
    std::vector<std::size_t> order = sorted > 0 ? MergeOrder(lines, sorted, collator, &cancel_)
                                                : SortOrder(lines, collator, &cancel_);
    if (cancel_.load()) continue;
    LineDocument::Reordered result(job.snapshot, order);
    order = {};
    job.snapshot = {};
    {
      MutexLock lock(mutex_);
      // A cancel that came while the result was being made still wins.
      if (job.generation == generation_ && !stopping_) job.done(std::move(result));
    }
    ReturnFreedMemory();  // the sort keys of a large box
  }
}

}  // namespace quillon
