// What the window does, once for every front: which control is enabled, shown or animating
// when, what each posted step does to the result box, what Scan, Abort and closing change.
// A front implements ScanView, owns the result box's LineDocument and forwards its clicks.
//
// Threads: everything here runs on the UI thread, except the poster the front gives, which
// the scan's worker and the sort's thread call. Each Scan makes a ScanTask (worker threads of
// its own); each sort step sorts a snapshot of the box on the SortWorker's thread and the
// UI thread swaps the result in, so no step costs the UI thread more than its index work.
// Steps after a sort wait for it, so what the user sees follows the posted order.
// Ownership: the view (and its document) must outlive the presenter; the front's poster must
// stop running closures once the front is gone, and Shutdown (or the destructor) cancels the
// scan and the sort and joins their threads before the view goes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/line_document.h"
#include "scan/scan_task.h"
#include "app/sort_worker.h"

namespace quillon {

class ScanView {
 public:
  virtual ~ScanView() = default;
  virtual std::u16string PathText() const = 0;
  virtual std::u16string MaskText() const = 0;
  virtual void SetScanEnabled(bool enabled) = 0;
  virtual void SetPathEnabled(bool enabled) = 0;
  virtual void SetAbortVisible(bool visible) = 0;
  virtual void SetStatusText(const std::u16string& text) = 0;
  virtual void SetIndicator(bool animate, int frameDelayMs) = 0;
  // Modal; may run an event loop that delivers further steps (they wait, see Deliver).
  virtual void ShowError(const std::u16string& text) = 0;
  // The result box's content, owned by the front (its view paints it).
  virtual LineDocument& Box() = 0;
};

class ScanPresenter {
 public:
  // Hands a function to the UI thread to run later, in order; called from other threads. It
  // must drop what is still queued once the front is gone.
  using UiPoster = std::function<void(std::function<void()>)>;
  // Makes the scan task; tests pass one with a fake lister.
  using TaskFactory = std::function<std::unique_ptr<ScanTask>(
      std::u16string path, std::u16string masks, StepPoster post)>;

  ScanPresenter(ScanView& view, UiPoster toUi, TaskFactory makeTask = {});
  ~ScanPresenter();

  static constexpr int kFrameDelayMs = 500;

  // Scan and Abort: each front's button handlers (btnScanForJavaFilesClick, btnAbortClick)
  // and quillon-scan call these. StartScan does nothing while a scan runs or after Shutdown.
  void StartScan();
  void AbortScan();
  // The window's own steps, under the names its behaviour gives them: unlocking the path and
  // Scan after the final step, appending a mask's lines, sorting the box.
  void EnableBtnScanForJavaFiles();
  void UpdateDirectoryList(ListStep& list);
  // Starts the sort of the box as it is now; the steps after it wait until it is swapped in.
  void SortRichEdit();
  // Runs one posted step. A step that arrives while another is running (a modal error box
  // spins an event loop) or while a sort is under way waits and runs after it, in order.
  void Deliver(ScanStep step);
  // Closing the window: cancel the scan and the sort and wait for them; no step runs after.
  void Shutdown();

  bool Scanning() const { return scanning_; }
  bool Sorting() const { return sorting_; }
  const ScanTask* backgroundTask() const { return backgroundproc.get(); }
  // The record line i of the box was made from, when the task kept records; null for typed,
  // fixed or edited lines.
  const FileRecord* RecordOf(std::int64_t line) const;
  // The folders the last scan could not list, once its final step has run.
  const std::vector<ScanGap>& Gaps() const { return gaps_; }
  // "N folders could not be listed": the status text a scan with gaps leaves behind.
  static std::u16string GapsText(std::size_t count);
  // The status after a scan with these gaps: GapsText of the folders, then, when packages
  // were looked into, "N packages could not be read"; notes leave the list complete.
  static std::u16string GapsStatus(const std::vector<ScanGap>& gaps);

  // "Look inside packages": off at start; the next scan made by the default task factory
  // lists the entries of packages (DefaultPackageMasks) as files, as quillon-scan
  // --packages does. A scan under way is not changed.
  void SetLookInsidePackages(bool on) { lookInsidePackages_ = on; }
  bool LookInsidePackages() const { return lookInsidePackages_; }
  // How many files the running scan's masks matched so far; nothing when no scan runs.
  std::optional<std::uint64_t> FilesFoundSoFar() const;
  // "12345 files found": the count a front shows beside the status while a scan runs.
  static std::u16string FilesFoundText(std::uint64_t count);
  // How often a front refreshes that count.
  static constexpr int kProgressRefreshMs = 250;

 private:
  void Pump();
  void Apply(ScanStep& step);
  void StartSort(std::size_t sortedCount);
  void Sorted(LineDocument::Reordered result);
  // Appends on the presenter's behalf, keeping track of whether the box's first lines are
  // still the result of the last sort.
  template <class AddFn>
  void Append(AddFn add);

  ScanView& view_;
  UiPoster toUi_;
  TaskFactory makeTask_;
  std::shared_ptr<ScanTask> backgroundproc;  // the latest scan's task; replaced by each Scan
  std::shared_ptr<bool> alive_;              // guards steps still queued after Shutdown
  std::unique_ptr<SortWorker> sorter_;
  std::optional<std::uint64_t> sortedRevision_;  // the box's revision right after our last sort
  // While the box's revision is this, its first sortedCount_ lines are in sorted order and
  // only lines were appended after them: the next sort merges.
  std::optional<std::uint64_t> appendedRevision_;
  std::size_t sortedCount_ = 0;
  std::vector<FileRecord> records_;  // by record id (a line's tag)
  std::vector<ScanGap> gaps_;
  LineTag nextRecordId_ = 0;
  std::deque<ScanStep> pending_;
  bool delivering_ = false;
  bool sorting_ = false;
  bool scanning_ = false;
  bool lookInsidePackages_ = false;
};

}  // namespace quillon
