#include "scan_task.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "file_facts.h"
#include "memory.h"
#include "result_lines.h"
#include "text.h"

namespace quillon {

std::u16string StatusText(std::size_t number, std::size_t count, std::u16string_view mask) {
  return u"Working on mask " + Decimal(static_cast<std::int64_t>(number)) + u" of " +
         Decimal(static_cast<std::int64_t>(count)) + u" : " + std::u16string(mask);
}

namespace {

std::optional<FileRecord> ReadRecord(const NativeString& native) {
  const std::filesystem::path path(native);
  return ReadFileRecord(path, PathToText(path));
}

// Reads the facts of found files on a second thread while the walk goes on: the walk mostly
// waits on the file system, so the probes can use the other core. Each path is read once,
// however many masks found it.
class RecordPrefetch {
 public:
  explicit RecordPrefetch(const std::atomic<bool>& cancel)
      : cancel_(cancel), reader_([this] { Run(); }) {}
  ~RecordPrefetch() { Finish(); }
  RecordPrefetch(const RecordPrefetch&) = delete;
  RecordPrefetch& operator=(const RecordPrefetch&) = delete;

  void Add(const NativeString& path) {
    std::lock_guard lock(mutex_);
    pending_.push_back(path);
    // The reader only sleeps on an empty queue: waking it once per batch is enough.
    if (pending_.size() == 1) ready_.notify_one();
  }

  // Waits until every path added so far is read (or the scan is cancelled).
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ready_.notify_one();
    if (reader_.joinable()) reader_.join();
  }

  // After Finish: the record read for path, or read now for a path never added.
  std::optional<FileRecord> Take(const NativeString& path) const {
    const auto it = records_.find(path);
    return it != records_.end() ? it->second : ReadRecord(path);
  }

 private:
  void Run() {
    std::deque<NativeString> batch;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return finished_ || !pending_.empty(); });
        if (pending_.empty()) return;  // finished, and nothing left
        batch.swap(pending_);
      }
      // records_ belongs to this thread until Finish has joined it.
      for (const auto& path : batch)
        if (!cancel_.load(std::memory_order_relaxed)) records_.emplace(path, ReadRecord(path));
      batch.clear();
    }
  }

  const std::atomic<bool>& cancel_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<NativeString> pending_;
  bool finished_ = false;
  std::unordered_map<NativeString, std::optional<FileRecord>> records_;
  std::thread reader_;  // last: starts once everything it uses exists
};

}  // namespace

void RunScan(DirectoryLister& lister, std::u16string_view startPath, std::u16string_view maskText,
             const StepPoster& post, const std::atomic<bool>& cancel, WalkProgress* progress,
             const ScanOptions& options) {
  const auto cancelled = [&cancel] { return cancel.load(); };
  const std::vector<std::u16string> masks = SplitMasks(maskText);
  const std::size_t n = masks.size();

  // The checks come before any walk, mask by mask; a failing one ends the scan at its mask,
  // after the masks before it have been listed.
  std::vector<CompiledMask> compiled;
  std::optional<std::u16string> error;
  for (const auto& mask : masks) {
    error = CheckSearch(startPath, mask);
    if (error) break;
    compiled.push_back(std::get<CompiledMask>(CompiledMask::Compile(mask)));
  }

  const std::filesystem::path start = TextToPath(startPath);
  std::vector<std::vector<NativeString>> found;
  RecordPrefetch prefetch(cancel);
  for (std::size_t i = 0; i < n; ++i) {
    if (!cancelled()) post(StatusStep{StatusText(i + 1, n, masks[i])});
    if (i == compiled.size() && !cancelled()) {
      post(ErrorStep{std::move(*error)});
      break;
    }
    if (i == 0 && !cancelled()) {
      found = SearchTree(lister, start, compiled, &cancel, progress,
                         [&prefetch](const NativeString& path) { prefetch.Add(path); });
      prefetch.Finish();
    }
    if (!cancelled()) {
      ListStep list;
      for (const auto& native : found[i]) {
        if (cancelled()) break;
        auto record = prefetch.Take(native);
        if (!record) continue;
        list.lines.Add(FormatFileLine(*record), static_cast<LineTag>(list.lines.Size()));
        if (options.keepRecords) list.records.push_back(std::move(*record));
      }
      if (!cancelled()) post(std::move(list));
      found[i] = {};  // posted: free it early
    }
    if (!cancelled()) post(SortStep{});
    if (cancelled()) post(CancelledStep{});
  }
  post(FinalStep{});
}

ScanTask::ScanTask(std::u16string startPath, std::u16string maskText, StepPoster post,
                   std::unique_ptr<DirectoryLister> lister, ScanOptions options)
    : lister_(std::move(lister)) {
  worker_ = std::thread([this, startPath = std::move(startPath), maskText = std::move(maskText),
                         post = std::move(post), options] {
    RunScan(*lister_, startPath, maskText, post, cancel_, &progress_, options);
    ReturnFreedMemory();  // the found paths and records of a large scan are gone now
  });
}

ScanTask::~ScanTask() {
  Cancel();
  Wait();
}

void ScanTask::Wait() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace quillon
