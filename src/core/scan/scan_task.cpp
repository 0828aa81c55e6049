#include "scan/scan_task.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "pkg/package.h"
#include "scan/file_facts.h"
#include "base/memory.h"
#include "scan/thread_time.h"
#include "text/result_lines.h"
#include "text/text.h"
#include "base/thread_annotations.h"

namespace quillon {

std::u16string StatusText(std::size_t number, std::size_t count, std::u16string_view mask) {
  return u"Working on mask " + Decimal(static_cast<std::int64_t>(number)) + u" of " +
         Decimal(static_cast<std::int64_t>(count)) + u" : " + ShownText(mask);
}

std::size_t DefaultReaderCount() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(4 * static_cast<std::size_t>(cores), 4, 64);
}

std::u16string GapText(const ScanGap& gap) {
  const std::u16string where = ShownText(gap.folder);
  const std::u16string reason = ShownText(gap.reason);
  switch (gap.kind) {
    case ScanGap::Kind::Folder:
      return u"cannot list '" + where + u"': " + reason;
    case ScanGap::Kind::Package:
      return u"cannot read '" + where + u"': " + reason;
    case ScanGap::Kind::Note:
      break;
  }
  return u"note: '" + where + u"' is " + reason;
}

namespace {

// Reads the records of found files on a pool of threads while the walk goes on. Files are
// numbered in walk order (file k is the k-th added); readers take them in small runs, so
// several are in flight at once, and each finished file waits in its slot until every file
// before it is done, then its line (made on the reader) joins the one block that every
// mask's list shares, in walk order. So what is listed is the same for any number of readers
// and any order of finishing. At most kWindow files are between the walk and that point: the
// walk waits for room, which the readers always make, since a waiting file holds no
// descriptor (file_record.h).
class RecordReaders {
 public:
  static constexpr std::uint32_t kNotListed = 0xFFFFFFFFu;
  static constexpr std::size_t kWindow = 8192;  // files between the walk and the block
  static constexpr std::size_t kBatch = 64;     // handed over at once by the walk
  static constexpr std::size_t kRun = 16;       // taken at once by a reader

  RecordReaders(const std::atomic<bool>& cancel, bool keepRecords, bool inspectImages,
                const SignatureVerifier* signatures, const LoadChecker* loads, std::size_t readers,
                bool adaptive, const PackageReader* packages = nullptr)
      : cancel_(cancel),
        packages_(packages),
        keepRecords_(keepRecords),
        stages_{keepRecords && inspectImages, signatures, loads},
        readerCount_(std::max<std::size_t>(1, readers)),
        hotCount_(adaptive ? std::min(readerCount_, HotReaderCount()) : readerCount_),
        allowed_(hotCount_) {
    batch_.reserve(kBatch);
    for (std::size_t i = 0; i < readerCount_; ++i) threads_.emplace_back([this, i] { Run(i); });
  }
  ~RecordReaders() { Finish(); }
  RecordReaders(const RecordReaders&) = delete;
  RecordReaders& operator=(const RecordReaders&) = delete;

  // On the walk's thread. listed: the file is listed itself (a mask matched it); package:
  // it is looked into as a package (packages were given and its name matches theirs).
  void Add(FoundFile file, bool listed = true, bool package = false) {
    batch_.push_back({std::move(file), listed, package});
    if (batch_.size() == kBatch) HandOver();
  }

  // On the walk's thread: waits until every file added so far is read (or the scan is
  // cancelled) and the readers have ended.
  void Finish() {
    if (threads_.empty()) return;
    HandOver();
    {
      MutexLock lock(mutex_);
      finished_ = true;
    }
    work_.SignalAll();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // After Finish: the lines of the files given by number that are to be listed, in that
  // order, with their records when kept. A file that an earlier mask listed is not listed
  // again: the box would drop it anyway, and this way two lines made from files are always two
  // files, which the sort relies on.
  // Then the package entries whose first matching mask is mask.
  ListStep List(const std::vector<std::uint32_t>& files, std::uint32_t mask) EXCLUDES(mutex_) {
    // The readers have ended; the lock costs nothing and keeps the guarded reads plain.
    MutexLock lock(mutex_);
    std::vector<std::uint32_t> lines;
    lines.reserve(files.size());
    for (const std::uint32_t k : files) {
      if (k >= lineOf_.size() || lineOf_[k] == kNotListed) continue;
      lines.push_back(lineOf_[k]);
      lineOf_[k] = kNotListed;
    }
    for (const auto& [entryMask, line] : entryLines_)
      if (entryMask == mask) lines.push_back(line);
    ListStep list;
    list.lines = lines_.Select(lines);
    if (keepRecords_) {
      list.records.reserve(lines.size());
      for (const std::uint32_t line : lines) list.records.push_back(records_[line]);
    }
    return list;
  }

  // After Finish: the packages' gaps, in walk order.
  std::vector<ScanGap> PackageGaps() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::move(packageGaps_);
  }

 private:
  struct Waiting {
    FoundFile file;
    bool listed;
    bool package;
  };
  struct Slot {
    FoundFile file;
    bool listed = true;
    bool package = false;
    std::u16string line;  // empty: not to be listed
    bool done = false;
    PackageListing inside;                   // a package's listed entries and gaps
    std::vector<std::u16string> entryLines;  // the entries' lines
  };

  bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  void HandOver() EXCLUDES(mutex_) {
    if (batch_.empty()) return;
    {
      MutexLock lock(mutex_);
      // Room in the window; a cancelled scan drops what it found instead.
      while (window_.size() + batch_.size() > kWindow && !Cancelled())
        room_.WaitFor(mutex_, std::chrono::milliseconds(10));
      if (!Cancelled())
        for (auto& waiting : batch_)
          window_.push_back(
              Slot{std::move(waiting.file), waiting.listed, waiting.package, {}, false, {}, {}});
    }
    batch_.clear();
    work_.SignalAll();
  }

  // While reads are page-cache hits, a reader is all work (the kernel's included), and more
  // readers than cores only take turns on them; once reads wait on the disk, many in flight
  // keep it busy. So readers beyond the first hotCount_ wait until the reads are seen to wait:
  // each run's wait per file (its wall time less the thread's processor time) moves an average
  // that lets them all in past kSlowWait and sends them back below kFastWait.
  static std::size_t HotReaderCount() { return std::max(1u, std::thread::hardware_concurrency()); }
  static constexpr double kSlowWait = 200e-6;  // seconds waited per file: the disk is in it
  static constexpr double kFastWait = 50e-6;   // as good as nothing

  // One past the number of the last file handed over.
  std::uint64_t End() const REQUIRES(mutex_) { return firstNumber_ + window_.size(); }

  void Run(std::size_t index) EXCLUDES(mutex_) {
    std::vector<Slot*> run;
    mutex_.Lock();
    while (true) {
      while (!(finished_ && taken_ == End()) && !(index < allowed_ && taken_ < End()))
        work_.Wait(mutex_);
      if (taken_ == End()) break;  // finished, and nothing left
      // A run of files in walk order, often of one folder. Slots stay where they are while
      // the walk adds after them (a deque keeps its elements in place).
      // Never more than a fair share of what waits, so that a few big files (signatures
      // read them whole) spread over every reader instead of queueing behind one.
      const std::uint64_t waiting = firstNumber_ + window_.size() - taken_;
      const std::uint64_t share = std::max<std::uint64_t>(1, waiting / readerCount_);
      run.clear();
      while (run.size() < std::min<std::uint64_t>(kRun, share) && taken_ < End())
        run.push_back(&window_[taken_++ - firstNumber_]);
      if (finished_ && taken_ == End()) work_.SignalAll();  // the waiting ones may end
      // The run's slots are this reader's alone until it marks them done: read unlocked.
      mutex_.Unlock();
      const auto wallBefore = std::chrono::steady_clock::now();
      const auto cpuBefore = ThreadCpuTime();
      for (Slot* slot : run) Read(*slot);
      const std::chrono::duration<double> waited =
          (std::chrono::steady_clock::now() - wallBefore) - (ThreadCpuTime() - cpuBefore);
      mutex_.Lock();
      for (Slot* slot : run) slot->done = true;
      if (hotCount_ < readerCount_) {
        waitPerFile_ = 0.7 * waitPerFile_ +
                       0.3 * std::max(0.0, waited.count()) / static_cast<double>(run.size());
        if (waitPerFile_ > kSlowWait && allowed_ < readerCount_) {
          allowed_ = readerCount_;
          work_.SignalAll();
        } else if (waitPerFile_ < kFastWait) {
          allowed_ = hotCount_;
        }
      }
      Commit();
    }
    mutex_.Unlock();
  }

  void Read(Slot& slot) {
    if (Cancelled()) return;
    // A line is never empty (it starts with its code): empty stands for "not listed".
    if (slot.listed && ReadFoundRecord(slot.file, &cancel_, stages_))
      slot.line = FormatFileLine(slot.file.record);
    if (slot.package && packages_ != nullptr) {
      slot.inside = packages_->ReadFound(slot.file, &cancel_);
      if (slot.listed) {
        slot.file.record.packageKind = ContainerKindName(slot.inside.kind);
        if (slot.inside.signature) slot.file.record.signature = std::move(slot.inside.signature);
      }
      for (const PackageEntry& entry : slot.inside.entries)
        slot.entryLines.push_back(FormatFileLine(entry.record));
    }
    slot.file.folder.reset();
  }

  // Moves the finished files at the front of the window into the block.
  void Commit() REQUIRES(mutex_) {
    bool moved = false;
    while (!window_.empty() && window_.front().done) {
      Slot& slot = window_.front();
      if (slot.line.empty()) {
        lineOf_.push_back(kNotListed);
      } else {
        lineOf_.push_back(static_cast<std::uint32_t>(lines_.Size()));
        lines_.Add(slot.line, kNoRecord);
        if (keepRecords_) records_.push_back(std::move(slot.file.record));
      }
      for (std::size_t e = 0; e < slot.entryLines.size(); ++e) {
        entryLines_.push_back(
            {slot.inside.entries[e].mask, static_cast<std::uint32_t>(lines_.Size())});
        lines_.Add(slot.entryLines[e], kNoRecord);
        if (keepRecords_) records_.push_back(std::move(slot.inside.entries[e].record));
      }
      for (PackageGap& gap : slot.inside.gaps)
        packageGaps_.push_back({std::move(gap.where), std::move(gap.reason),
                                gap.note ? ScanGap::Kind::Note : ScanGap::Kind::Package});
      window_.pop_front();
      ++firstNumber_;
      moved = true;
    }
    if (moved) room_.Signal();
  }

  const std::atomic<bool>& cancel_;
  const PackageReader* const packages_;  // null: no file is looked into
  const bool keepRecords_;
  const FileStages stages_;  // the image and what follows it, when records are kept
  const std::size_t readerCount_;
  const std::size_t hotCount_;  // readers that run while reads do not wait
  std::vector<Waiting> batch_;  // the walk's own, not yet handed over
  Mutex mutex_;
  CondVar work_;  // readers wait for files
  CondVar room_;  // the walk waits for room
  // Files firstNumber_ ... in walk order. A slot a reader has taken (number below taken_) and
  // not yet marked done is that reader's alone, and is read and written without the lock.
  std::deque<Slot> window_ GUARDED_BY(mutex_);
  std::uint64_t firstNumber_ GUARDED_BY(mutex_) = 0;
  std::uint64_t taken_ GUARDED_BY(mutex_) = 0;  // the next file number a reader takes
  bool finished_ GUARDED_BY(mutex_) = false;
  std::size_t allowed_ GUARDED_BY(mutex_);     // readers 0 .. allowed_ - 1 take files
  double waitPerFile_ GUARDED_BY(mutex_) = 0;  // seconds, a moving average
  // By file number: its line in lines_, or kNotListed.
  std::vector<std::uint32_t> lineOf_ GUARDED_BY(mutex_);
  LineBlock lines_ GUARDED_BY(mutex_);
  std::vector<FileRecord> records_ GUARDED_BY(mutex_);  // by line, when kept
  // Package entries' lines in lines_ with the first mask each matched, in walk order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entryLines_ GUARDED_BY(mutex_);
  std::vector<ScanGap> packageGaps_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_;  // the walk's; last: start once everything they use exists
};

// Readers as asked for, but no more than the descriptors the walk leaves them allow. Each
// holds at most three at a time: the folder it keeps open (file_facts.h), and either the file
// it reads (or the next folder, opened before the kept one is let go) or, in the load check,
// a DLL's folder and the DLL (load_check_posix.cpp).
constexpr std::size_t kDescriptorsPerReader = 3;
std::size_t ReaderCount(const ScanOptions& options) {
  const std::size_t asked = options.jobs != 0 ? options.jobs : DefaultReaderCount();
  const std::size_t readersShare = SpareDescriptors() / 2;
  return std::clamp<std::size_t>(readersShare / kDescriptorsPerReader, 1, asked);
}

}  // namespace

void RunScan(DirectoryLister& lister, std::u16string_view startPath, std::u16string_view maskText,
             const StepPoster& post, const std::atomic<bool>& cancel, WalkProgress* progress,
             const ScanOptions& options) {
  const auto cancelled = [&cancel] { return cancel.load(); };
  const std::vector<std::u16string> masks = SplitMasks(maskText);
  const std::size_t n = masks.size();

  // The checks come before any walk, mask by mask, and give the masks the walk uses; a
  // failing one ends the scan at its mask, after the masks before it have been listed.
  PreparedSearch prepared = PrepareSearch(startPath, masks);
  const std::vector<CompiledMask>& compiled = prepared.masks;

  // One walk for all masks: each file that any mask matches is read once; found[i] holds
  // the numbers of mask i's files in walk order.
  std::vector<std::vector<std::uint32_t>> found(compiled.size());
  std::vector<ScanGap> gaps;
  std::unique_ptr<RecordReaders> readers;
  // Packages, when asked for: the masks that name them (checked by the caller; one that does
  // not compile is left out).
  std::unique_ptr<PackageReader> packages;
  if (options.packages) {
    std::vector<CompiledMask> packageMasks;
    for (const std::u16string& mask : SplitMasks(options.packageMasks)) {
      auto compiledMask = CompiledMask::Compile(mask);
      if (auto* valid = std::get_if<CompiledMask>(&compiledMask))
        packageMasks.push_back(std::move(*valid));
    }
    packages = std::make_unique<PackageReader>(
        compiled, std::move(packageMasks),
        FileStages{options.inspectImages, options.signatures, options.loads});
  }
  const auto walk = [&] {
    readers = std::make_unique<RecordReaders>(
        cancel, options.keepRecords, options.inspectImages, options.signatures, options.loads,
        ReaderCount(options), options.jobs == 0, packages.get());
    std::uint32_t count = 0;
    std::vector<std::uint32_t> matched;
    WalkFiles(
        lister, TextToPath(startPath),
        [&](const WalkedFile& file) {
          const bool listed = MatchMasks(compiled, file.name, matched);
          const bool package = packages != nullptr && packages->IsPackageName(file.name);
          if (!listed && !package) return;
          if (listed && progress) progress->files.fetch_add(1, std::memory_order_relaxed);
          for (const std::uint32_t i : matched) found[i].push_back(count);
          ++count;
          FoundFile next{file.path, file.path.size() - file.name.size(), file.listing.Folder(),
                         FileRecord{}, file.listing.Id()};
          next.record.listed = file.listed;
          readers->Add(std::move(next), listed, package);
        },
        [&](const NativeString& folder, std::u16string_view reason) {
          gaps.push_back({PathToText(folder), std::u16string(reason)});
        },
        &cancel, progress);
    readers->Finish();
    for (ScanGap& gap : readers->PackageGaps()) gaps.push_back(std::move(gap));
  };

  for (std::size_t i = 0; i < n; ++i) {
    if (!cancelled()) post(StatusStep{StatusText(i + 1, n, masks[i])});
    if (i == compiled.size() && !cancelled()) {
      post(ErrorStep{std::move(*prepared.error)});
      break;
    }
    if (i == 0 && !cancelled()) walk();
    if (!cancelled() && readers) {
      post(readers->List(found[i], static_cast<std::uint32_t>(i)));
      found[i] = {};  // posted: free it early
    }
    if (!cancelled()) post(SortStep{});
    if (cancelled()) post(CancelledStep{});
  }
  readers.reset();
  post(FinalStep{std::move(gaps)});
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
