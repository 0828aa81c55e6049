// What the window does, once for every front: which control is enabled, shown or animating
// when, what each posted step does to the result box, what Scan, Abort and closing change.
// A front implements ScanView (and its ResultBox) and forwards its clicks. Everything here
// runs on the UI thread, except the poster the front gives, which the worker calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line_sort.h"
#include "scan_task.h"

namespace quillon {

// The result box as a list of plain text lines. Count: an empty box counts 0, and the empty
// line after the last line break is not counted.
class ResultBox {
 public:
  virtual ~ResultBox() = default;
  virtual std::int64_t Count() const = 0;
  virtual std::vector<std::u16string> Lines() const = 0;
  // One text operation for all of them, each line ending with a line break.
  virtual void AddLines(const std::vector<std::u16string>& lines) = 0;
  virtual void SetLines(const std::vector<std::u16string>& lines) = 0;
  virtual void Clear() = 0;
  // Nestable: the box is redrawn once when the outermost bracket closes.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // A number that changes whenever the text changes, typing included; nothing when the box
  // cannot tell. Lets a sort be skipped when nothing changed since the last one.
  virtual std::optional<std::uint64_t> Revision() const { return std::nullopt; }
};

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
  virtual ResultBox& Box() = 0;
};

class ScanPresenter {
 public:
  // Hands a function to the UI thread to run later, in order; called from the worker. It must
  // drop what is still queued once the front is gone.
  using UiPoster = std::function<void(std::function<void()>)>;
  // Makes the scan task; tests pass one with a fake lister.
  using TaskFactory = std::function<std::unique_ptr<ScanTask>(
      std::u16string path, std::u16string masks, StepPoster post)>;

  ScanPresenter(ScanView& view, UiPoster toUi, TaskFactory makeTask = {});
  ~ScanPresenter();

  static constexpr int kFrameDelayMs = 500;

  void btnScanForJavaFilesClick();
  void btnAbortClick();
  void EnableBtnScanForJavaFiles();
  void UpdateDirectoryList(const std::vector<std::u16string>& lines);
  void SortRichEdit();
  // Runs one posted step. A step that arrives while another is running (a modal error box
  // spins an event loop) waits and runs right after it, so steps never nest.
  void Deliver(ScanStep step);
  // Closing the window: cancel the scan and wait for the worker; no step runs after this.
  void Shutdown();

  bool Scanning() const { return scanning_; }
  const ScanTask* backgroundTask() const { return backgroundproc.get(); }

 private:
  void Apply(ScanStep& step);

  ScanView& view_;
  UiPoster toUi_;
  TaskFactory makeTask_;
  std::shared_ptr<ScanTask> backgroundproc;  // the latest scan's task; replaced by each Scan
  std::shared_ptr<bool> alive_;              // guards steps still queued after Shutdown
  LineCollator collator_;
  std::optional<std::uint64_t> sortedRevision_;  // the box's revision right after our last sort
  std::deque<ScanStep> pending_;
  bool delivering_ = false;
  bool scanning_ = false;
};

}  // namespace quillon
