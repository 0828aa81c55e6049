// The scan task: splits the mask text, searches the start path, reads every found file's
// record and makes its line, and posts the steps the window applies.
//
// Threads: RunScan runs on the task's worker thread and walks there; while it walks, a pool
// of reader threads of its own reads the found files' records (probe, size, times, image),
// several files in flight at once, so the walk and the reads overlap and the disk sees many
// requests. Every thread ends before RunScan returns. What is posted does not depend on the
// number of readers nor on the order in which files finish: lines keep the walk's order.
// Memory: the walk waits while a bounded number of found files wait to be read. Nothing here
// touches the window: every result leaves as a ScanStep handed to the poster, each carrying its own
// copies, in the order of the calls. Ownership: the poster (and whatever it posts to) must outlive
// the ScanTask; destroying the task cancels the scan and joins the worker, after which nothing more
// is posted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "text/line_document.h"
#include "text/result_lines.h"
#include "scan/search.h"

namespace quillon {

struct StatusStep {
  std::u16string text;
};  // "Working on mask i of n : mask"
// One mask's listed files. Each line is made once from its file's record; the tag of each
// line is its index k among this step's files, and records[k] is that record when
// ScanOptions asks for records (else records is empty).
struct ListStep {
  LineBlock lines;
  std::vector<FileRecord> records;
};
struct SortStep {};
struct CancelledStep {};
struct ErrorStep {
  std::u16string text;
};  // a search failed; the final step follows
// A folder the walk could not list, or not to the end (or whose files could not be opened):
// its path as the lines show it, and why.
struct ScanGap {
  // What was not read. Folder: a folder (folder is its path). Package: a package, or an
  // entry in one (folder is its joined path, pkg/package.h), that could not be read, or not
  // to the end. Note: what is not read yet (a compound file): said, and the list is complete.
  enum class Kind : std::uint8_t { Folder, Package, Note };
  std::u16string folder;
  std::u16string reason;
  Kind kind = Kind::Folder;
  friend bool operator==(const ScanGap&, const ScanGap&) = default;
};
// One gap as a line of text, the same on every front: "cannot list 'FOLDER': REASON",
// "cannot read 'PACKAGE': REASON" or "note: 'PACKAGE' is REASON", each text shown as a line
// shows it (control characters escaped).
std::u16string GapText(const ScanGap& gap);

struct FinalStep {
  std::vector<ScanGap> gaps;  // in walk order; none after a failed search
};
using ScanStep = std::variant<StatusStep, ListStep, SortStep, CancelledStep, ErrorStep, FinalStep>;

// Called on the worker; must hand the step to the UI thread and return at once, keeping the
// order of the calls.
using StepPoster = std::function<void(ScanStep)>;

struct ScanOptions {
  bool keepRecords = false;    // fill ListStep::records too (quillon-scan prints their fields)
  bool inspectImages = false;  // with keepRecords: each record's image too (image_inspection.h)
  // With inspectImages: each PE image's signatures too, checked by this verifier, which must
  // outlive the scan's task (signature.h).
  const SignatureVerifier* signatures = nullptr;
  // With inspectImages: each PE image's load check too, on the reader that read it, by this
  // checker (shared by the readers), which must outlive the scan's task (load_check.h).
  const LoadChecker* loads = nullptr;
  // Reader threads; 0: DefaultReaderCount(), of which only as many as there are cores run
  // while reads are page-cache hits, and all once they wait on the disk. Fewer run when the
  // process has few descriptors to spare (each reader is counted as three: scan_task.cpp).
  std::size_t jobs = 0;
  // quillon-scan --packages: files whose names match packageMasks and
  // whose bytes are a container are looked into, and their entries that match the masks are
  // listed as files are (pkg/package.h), each under the first mask it matches; in the lines'
  // order as any file, by their text. Off: nothing of this is done or read.
  bool packages = false;
  std::u16string packageMasks = {};
};

// A few requests in flight per core: much of a reader's time is spent waiting on the disk.
std::size_t DefaultReaderCount();

std::u16string StatusText(std::size_t number, std::size_t count, std::u16string_view mask);

// The scan body, synchronous: posts every step of one scan and returns after the final one.
// The mask text is split and the tree walked once for all masks; what is posted equals one
// walk per mask, except that a file is listed only under the first mask that finds it (the
// box's sort would drop it again). A set cancel flag stops the walk and the line building at once;
// each mask not yet done then posts only its cancelled step, and the final step still comes.
void RunScan(DirectoryLister& lister, std::u16string_view startPath, std::u16string_view maskText,
             const StepPoster& post, const std::atomic<bool>& cancel,
             WalkProgress* progress = nullptr, const ScanOptions& options = {});

// One scan on its own worker thread, started by the constructor. Destroying it cancels the
// scan and waits for the worker, so no step is posted after that.
class ScanTask {
 public:
  ScanTask(std::u16string startPath, std::u16string maskText, StepPoster post,
           std::unique_ptr<DirectoryLister> lister = MakeSystemLister(), ScanOptions options = {});
  ~ScanTask();
  ScanTask(const ScanTask&) = delete;
  ScanTask& operator=(const ScanTask&) = delete;

  void Cancel() { cancel_.store(true); }
  bool IsCancelled() const { return cancel_.load(); }
  void Wait();
  const WalkProgress& Progress() const { return progress_; }

 private:
  std::atomic<bool> cancel_{false};
  WalkProgress progress_;
  std::unique_ptr<DirectoryLister> lister_;
  std::thread worker_;
};

}  // namespace quillon
