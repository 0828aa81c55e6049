#include "presenter.h"

#include "result_lines.h"

namespace quillon {

namespace {

class UpdateBracket {
 public:
  explicit UpdateBracket(ResultBox& box) : box_(box) { box_.BeginUpdate(); }
  ~UpdateBracket() { box_.EndUpdate(); }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

 private:
  ResultBox& box_;
};

}  // namespace

ScanPresenter::ScanPresenter(ScanView& view, UiPoster toUi, TaskFactory makeTask)
    : view_(view), toUi_(std::move(toUi)), makeTask_(std::move(makeTask)),
      alive_(std::make_shared<bool>(true)) {
  if (!makeTask_) {
    makeTask_ = [](std::u16string path, std::u16string masks, StepPoster post) {
      return std::make_unique<ScanTask>(std::move(path), std::move(masks), std::move(post));
    };
  }
}

ScanPresenter::~ScanPresenter() { Shutdown(); }

void ScanPresenter::btnScanForJavaFilesClick() {
  if (scanning_ || !alive_) return;
  scanning_ = true;
  view_.SetScanEnabled(false);
  view_.SetPathEnabled(false);
  view_.SetAbortVisible(true);
  view_.Box().Clear();
  view_.SetIndicator(true, kFrameDelayMs);
  // The previous task posted its final step before Scan came back; dropping it joins a
  // worker that has nothing left to do.
  backgroundproc.reset();
  std::weak_ptr<bool> alive = alive_;
  StepPoster post = [this, alive, toUi = toUi_](ScanStep step) {
    toUi([this, alive, step = std::move(step)]() mutable {
      if (alive.lock()) Deliver(std::move(step));
    });
  };
  backgroundproc = makeTask_(view_.PathText(), view_.MaskText(), std::move(post));
}

void ScanPresenter::btnAbortClick() {
  if (backgroundproc) backgroundproc->Cancel();
  view_.SetAbortVisible(false);
}

void ScanPresenter::EnableBtnScanForJavaFiles() {
  view_.SetScanEnabled(true);
  view_.SetPathEnabled(true);
}

void ScanPresenter::UpdateDirectoryList(const std::vector<std::u16string>& lines) {
  UpdateBracket bracket(view_.Box());
  view_.Box().AddLines(lines);
}

void ScanPresenter::SortRichEdit() {
  // Nothing changed since the last sort (a mask that listed nothing): it is still in order.
  const auto revision = view_.Box().Revision();
  if (revision && revision == sortedRevision_) return;
  UpdateBracket bracket(view_.Box());
  // The box is read as it is now: the user may have typed into it.
  const std::vector<std::u16string> lines = view_.Box().Lines();
  std::vector<std::u16string> sorted = SortLines(lines, collator_);
  // Rewriting a large box costs far more than comparing it: a mask that found nothing
  // leaves it as it is.
  if (sorted != lines) view_.Box().SetLines(sorted);
  sortedRevision_ = view_.Box().Revision();
}

void ScanPresenter::Deliver(ScanStep step) {
  pending_.push_back(std::move(step));
  if (delivering_) return;
  delivering_ = true;
  while (!pending_.empty() && alive_) {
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
    void operator()(ListStep& s) const { p.UpdateDirectoryList(s.lines); }
    void operator()(SortStep&) const { p.SortRichEdit(); }
    void operator()(CancelledStep&) const {
      UpdateBracket bracket(p.view_.Box());
      p.view_.Box().AddLines({CancelledLine()});
    }
    void operator()(ErrorStep& s) const { p.view_.ShowError(s.text); }
    void operator()(FinalStep&) const {
      {
        UpdateBracket bracket(p.view_.Box());
        const std::int64_t count = p.view_.Box().Count();
        p.view_.Box().AddLines({CountLine(count), CreditLine()});
      }
      p.EnableBtnScanForJavaFiles();
      p.view_.SetIndicator(false, kFrameDelayMs);
      p.view_.SetStatusText(u"");
      p.scanning_ = false;
    }
  };
  std::visit(Visitor{*this}, step);
}

void ScanPresenter::Shutdown() {
  alive_.reset();  // steps still queued for the UI thread are dropped
  pending_.clear();
  if (backgroundproc) {
    backgroundproc->Cancel();
    backgroundproc.reset();  // joins the worker
  }
}

}  // namespace quillon
