// The scan task: splits the mask text, searches the start path, builds each mask's lines and
// posts the steps the window applies. The body runs on one worker thread; everything it
// shows leaves it as a ScanStep handed to the poster, each carrying its own copies.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "result_lines.h"
#include "search.h"

namespace quillon {

struct StatusStep { std::u16string text; };          // "Working on mask i of n : mask"
struct ListStep {
  std::vector<std::u16string> lines;  // one mask's finished file lines
  std::vector<FileRecord> records;    // when ScanOptions asks: records[k] is lines[k] as fields
};
struct SortStep {};
struct CancelledStep {};
struct ErrorStep { std::u16string text; };           // a search failed; the final step follows
struct FinalStep {};
using ScanStep = std::variant<StatusStep, ListStep, SortStep, CancelledStep, ErrorStep, FinalStep>;

// Called on the worker; must hand the step to the UI thread and return at once, keeping the
// order of the calls.
using StepPoster = std::function<void(ScanStep)>;

struct ScanOptions {
  bool keepRecords = false;  // fill ListStep::records too
};

std::u16string StatusText(std::size_t number, std::size_t count, std::u16string_view mask);

// The scan body, synchronous: posts every step of one scan and returns after the final one.
// The mask text is split and the tree walked once for all masks; what is posted equals one
// walk per mask. A set cancel flag stops the walk and the line building at once; each mask
// not yet done then posts only its cancelled step, and the final step still comes.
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
