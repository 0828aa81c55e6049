/*
 * Carries a scan from the Scan button to the sorted list in the view's box. The task's steps are
 * posted to the UI thread, queued by Deliver and applied in order by Pump, which holds the rest
 * back while a sort runs on its worker. The box's revision tells whether anyone else changed it,
 * which decides between merging new lines into a sorted start and sorting everything. Posted
 * closures carry a weak alive_ token, so after Shutdown they do nothing.
 */
#include "app/presenter.h"

#include "pkg/package.h"
#include "text/result_lines.h"
#include "text/text.h"

namespace quillon {

namespace {

class UpdateBracket {
 public:
  explicit UpdateBracket(LineDocument& box) : box_(box) { box_.BeginUpdate(); }
  ~UpdateBracket() { box_.EndUpdate(); }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

 private:
  LineDocument& box_;
};

}  // namespace

ScanPresenter::ScanPresenter(ScanView& view, UiPoster toUi, TaskFactory makeTask)
    : view_(view),
      toUi_(std::move(toUi)),
      makeTask_(std::move(makeTask)),
      alive_(std::make_shared<bool>(true)),
      sorter_(std::make_unique<SortWorker>()) {
  if (!makeTask_) {
    // Reads lookInsidePackages_ when a scan starts, not when the presenter is built, so a changed
    // setting counts from the next scan.
    makeTask_ = [this](std::u16string path, std::u16string masks, StepPoster post) {
      ScanOptions options;
      options.packages = lookInsidePackages_;
      if (options.packages) options.packageMasks = DefaultPackageMasks();
      return std::make_unique<ScanTask>(std::move(path), std::move(masks), std::move(post),
                                        MakeSystemLister(), std::move(options));
    };
  }
}

ScanPresenter::~ScanPresenter() { Shutdown(); }

void ScanPresenter::StartScan() {
  if (scanning_ || !alive_) return;
  scanning_ = true;
  view_.SetScanEnabled(false);
  view_.SetPathEnabled(false);
  view_.SetAbortVisible(true);
  view_.Box().Clear();
  records_.clear();
  records_.shrink_to_fit();
  gaps_.clear();
  nextRecordId_ = 0;
  sortedCount_ = 0;
  appendedRevision_ = view_.Box().Revision();
  view_.SetIndicator(true, kFrameDelayMs);
  // The previous task posted its final step before Scan came back; dropping it joins a
  // worker that has nothing left to do.
  backgroundproc.reset();
  std::weak_ptr<bool> alive = alive_;
  // The task calls this from its worker, so it uses its own copy of toUi and touches the presenter
  // only inside the posted closure, once alive_ is known to hold.
  StepPoster post = [this, alive, toUi = toUi_](ScanStep step) {
    toUi([this, alive, step = std::move(step)]() mutable {
      if (alive.lock()) Deliver(std::move(step));
    });
  };
  backgroundproc = makeTask_(view_.PathText(), view_.MaskText(), std::move(post));
}

void ScanPresenter::AbortScan() {
  // Only asks the task to stop; scanning_ stays true and Scan stays disabled until the FinalStep
  // is applied.
  if (backgroundproc) backgroundproc->Cancel();
  view_.SetAbortVisible(false);
}

void ScanPresenter::EnableBtnScanForJavaFiles() {
  view_.SetScanEnabled(true);
  view_.SetPathEnabled(true);
}

template <class AddFn>
void ScanPresenter::Append(AddFn add) {
  LineDocument& box = view_.Box();
  // If the user typed since the last append, the revisions differ and appendedRevision_ stays
  // behind, so the next sort starts from 0 instead of relying on sortedCount_.
  const bool inOrder = appendedRevision_ == box.Revision();
  {
    UpdateBracket bracket(box);
    add(box);
  }
  if (inOrder) appendedRevision_ = box.Revision();
}

void ScanPresenter::UpdateDirectoryList(ListStep& list) {
  // After a first list of 3 lines tagged 0 to 2, base is 3 and a list of 2 gets 3 and 4. The size
  // must be read before the lines are moved into the box.
  const LineTag base = nextRecordId_;
  nextRecordId_ += static_cast<LineTag>(list.lines.Size());
  if (!list.records.empty()) {
    // records[k] belongs to the line tagged k; ids run on across the scan's masks.
    records_.resize(base);
    for (auto& record : list.records) records_.push_back(std::move(record));
    list.records = {};
  }
  Append([&](LineDocument& box) { box.AddBlock(std::move(list.lines), base); });
}

std::u16string ScanPresenter::GapsText(std::size_t count) {
  return Decimal(static_cast<std::int64_t>(count)) +
         (count == 1 ? u" folder could not be listed" : u" folders could not be listed");
}

// One folder and two packages give "1 folder could not be listed, 2 packages could not be read";
// no gaps give an empty text.
std::u16string ScanPresenter::GapsStatus(const std::vector<ScanGap>& gaps) {
  std::size_t folders = 0;
  std::size_t packages = 0;
  for (const ScanGap& gap : gaps) {
    folders += gap.kind == ScanGap::Kind::Folder ? 1 : 0;
    packages += gap.kind == ScanGap::Kind::Package ? 1 : 0;
  }
  std::u16string text = folders > 0 ? GapsText(folders) : u"";
  if (packages > 0) {
    if (!text.empty()) text += u", ";
    text += Decimal(static_cast<std::int64_t>(packages)) +
            (packages == 1 ? u" package could not be read" : u" packages could not be read");
  }
  return text;
}

std::optional<std::uint64_t> ScanPresenter::FilesFoundSoFar() const {
  if (!scanning_ || !backgroundproc) return std::nullopt;
  return backgroundproc->Progress().files.load(std::memory_order_relaxed);
}

std::u16string ScanPresenter::FilesFoundText(std::uint64_t count) {
  return Decimal(static_cast<std::int64_t>(count)) +
         (count == 1 ? u" file found" : u" files found");
}

// The pointer leads into records_, so it holds only until the next ListStep or scan; a tag past
// the records gives null.
const FileRecord* ScanPresenter::RecordOf(std::int64_t line) const {
  const LineTag tag = view_.Box().Tag(line);
  return tag < records_.size() ? &records_[tag] : nullptr;
}

void ScanPresenter::SortRichEdit() {
  LineDocument& box = view_.Box();
  // Nothing changed since the last sort (a mask that listed nothing): it is still in order.
  if (sortedRevision_ == box.Revision()) return;
  // With 100 lines sorted and 20 appended since, 100 is passed and the worker merges the 20 in;
  // after an outside edit, 0 makes it sort everything.
  StartSort(appendedRevision_ == box.Revision() ? sortedCount_ : 0);
}

void ScanPresenter::StartSort(std::size_t sortedCount) {
  if (!sorter_) return;
  // Stops Pump until Sorted clears it, so later steps cannot append to the box while its snapshot
  // is being sorted.
  sorting_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The box is read as it is now, typed lines included.
  sorter_->Start(view_.Box().TakeSnapshot(), sortedCount,
                 [this, alive, toUi = toUi_](LineDocument::Reordered result) {
                   auto shared = std::make_shared<LineDocument::Reordered>(std::move(result));
                   toUi([this, alive, shared] {
                     if (alive.lock()) Sorted(std::move(*shared));
                   });
                 });
}

void ScanPresenter::Sorted(LineDocument::Reordered result) {
  LineDocument& box = view_.Box();
  if (!box.Adopt(std::move(result))) {
    // The user typed while it was sorted: sort what the box holds now.
    StartSort(0);
    return;
  }
  sortedRevision_ = box.Revision();
  appendedRevision_ = box.Revision();
  sortedCount_ = static_cast<std::size_t>(box.Count());
  sorting_ = false;
  Pump();
}

void ScanPresenter::Deliver(ScanStep step) {
  pending_.push_back(std::move(step));
  Pump();
}

void ScanPresenter::Pump() {
  // If a view call made by Apply leads back here, the nested call returns and the outer loop takes
  // the step it queued, which keeps the order.
  if (delivering_) return;
  delivering_ = true;
  while (!sorting_ && !pending_.empty() && alive_) {
    ScanStep next = std::move(pending_.front());
    pending_.pop_front();
    Apply(next);
  }
  delivering_ = false;
}

void ScanPresenter::Apply(ScanStep& step) {
  struct Visitor {
    ScanPresenter& p;
    void operator()(StatusStep& s) const { p.view_.SetStatusText(s.text); }
    void operator()(ListStep& s) const { p.UpdateDirectoryList(s); }
    void operator()(SortStep&) const { p.SortRichEdit(); }
    void operator()(CancelledStep&) const {
      p.Append([](LineDocument& box) { box.AddLines({CancelledLine()}); });
    }
    void operator()(ErrorStep& s) const { p.view_.ShowError(s.text); }
    void operator()(FinalStep& s) const {
      p.Append([](LineDocument& box) {
        // Counted before the two closing lines go in, so CountLine leaves them out.
        const std::int64_t count = box.Count();
        box.AddLines({CountLine(count), CreditLine()});
      });
      p.EnableBtnScanForJavaFiles();
      p.view_.SetIndicator(false, kFrameDelayMs);
      // A list with gaps must not pass for a complete one: the status says so until the
      // next scan.
      p.gaps_ = std::move(s.gaps);
      p.view_.SetStatusText(GapsStatus(p.gaps_));
      p.scanning_ = false;
    }
  };
  std::visit(Visitor{*this}, step);
}

// A second call, such as the destructor's, finds the pointers already null. The task is cancelled
// before it is reset, so the join need not wait for the whole scan.
void ScanPresenter::Shutdown() {
  alive_.reset();  // steps still queued for the UI thread are dropped
  pending_.clear();
  sorter_.reset();  // cancels a sort under way and joins its thread
  sorting_ = false;
  if (backgroundproc) {
    backgroundproc->Cancel();
    backgroundproc.reset();  // joins the worker
  }
}

}  // namespace quillon
