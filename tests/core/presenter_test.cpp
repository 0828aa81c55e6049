#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "file_facts.h"
#include "presenter.h"
#include "result_lines.h"
#include "test_support.h"
#include "text.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

class FakeBox final : public ResultBox {
 public:
  std::int64_t Count() const override { return static_cast<std::int64_t>(lines.size()); }
  std::vector<std::u16string> Lines() const override {
    ++reads;
    return lines;
  }
  void AddLines(const std::vector<std::u16string>& more) override {
    if (depth == 0) ++writesOutsideBracket;
    lines.insert(lines.end(), more.begin(), more.end());
    Changed();
  }
  void SetLines(const std::vector<std::u16string>& all) override {
    if (depth == 0) ++writesOutsideBracket;
    lines = all;
    Changed();
  }
  void Clear() override {
    lines.clear();
    Changed();
  }
  std::optional<std::uint64_t> Revision() const override { return revision; }
  void Changed() {
    if (revision) ++*revision;
  }
  void BeginUpdate() override { ++depth; }
  void EndUpdate() override {
    EXPECT_GT(depth, 0) << "EndUpdate without BeginUpdate";
    if (--depth == 0) ++redraws;
  }

  std::vector<std::u16string> lines;
  std::optional<std::uint64_t> revision;  // none: a box that cannot tell
  mutable int reads = 0;
  int depth = 0;
  int redraws = 0;               // outermost brackets closed
  int writesOutsideBracket = 0;  // each would redraw the box on its own
};

// Starts in the idle state a front builds; records every call in order.
class FakeView final : public ScanView {
 public:
  std::u16string PathText() const override { return path; }
  std::u16string MaskText() const override { return masks; }
  void SetScanEnabled(bool on) override { Set(scanEnabled, on, "Scan"); }
  void SetPathEnabled(bool on) override { Set(pathEnabled, on, "Path"); }
  void SetAbortVisible(bool on) override { Set(abortVisible, on, "Abort"); }
  void SetStatusText(const std::u16string& text) override {
    status = text;
    log.push_back("Status: " + Utf16ToUtf8(text));
  }
  void SetIndicator(bool animate, int frameDelayMs) override {
    animating = animate;
    log.push_back(animate ? "Indicator on " + std::to_string(frameDelayMs) : "Indicator off");
  }
  void ShowError(const std::u16string& text) override {
    log.push_back("ShowError begin: " + Utf16ToUtf8(text));
    if (whileErrorShown) whileErrorShown();  // a modal box spins an event loop
    log.push_back("ShowError end");
  }
  ResultBox& Box() override { return box; }

  std::u16string path = u"/start path ";
  std::u16string masks = u"a.dll; b";
  bool scanEnabled = true, pathEnabled = true, abortVisible = false, animating = false;
  std::u16string status;
  std::vector<std::string> log;
  std::function<void()> whileErrorShown;
  FakeBox box;

 private:
  void Set(bool& field, bool on, const std::string& name) {
    field = on;
    log.push_back(name + (on ? " on" : " off"));
  }
};

// The UI thread's queue: the worker posts, the test runs the closures by hand, in order.
class UiQueue {
 public:
  ScanPresenter::UiPoster Poster() {
    return [this](std::function<void()> run) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(run));
    };
  }
  void RunAll() {
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class PresenterTest : public ::testing::Test {
 protected:
  // Scripted: the test itself posts the steps through the poster the presenter handed out.
  void MakeScripted() {
    presenter = std::make_unique<ScanPresenter>(
        view, queue.Poster(), [this](std::u16string path, std::u16string masks, StepPoster post) {
          takenPath = path;
          takenMasks = masks;
          script = std::move(post);
          return std::make_unique<ScanTask>(u"", u"", [](ScanStep) {});  // posts nothing
        });
  }
  // A real task over a lister the test chooses.
  void MakeReal(std::function<std::unique_ptr<DirectoryLister>()> makeLister) {
    presenter = std::make_unique<ScanPresenter>(
        view, queue.Poster(),
        [this, makeLister](std::u16string path, std::u16string masks, StepPoster post) {
          auto made = std::make_unique<ScanTask>(path, masks, std::move(post), makeLister());
          task = made.get();
          gate.Attach(task);
          return made;
        });
  }
  void Post(ScanStep step) { script(std::move(step)); }

  // Declared before the presenter, whose end joins a worker that may still use them.
  FakeView view;
  UiQueue queue;
  test::WalkGate gate;
  StepPoster script;
  std::u16string takenPath, takenMasks;
  ScanTask* task = nullptr;  // owned by the presenter
  std::unique_ptr<ScanPresenter> presenter;
};

TEST_F(PresenterTest, RealScanFromIdleToIdle) {
  test::TempDir dir;
  fs::create_directory(dir / "sub");
  test::WriteBytes(dir / "a.dll", test::Pe32Plus());
  test::WriteBytes(dir / "sub" / "a.dll", test::Pe32());
  MakeReal([] { return MakeSystemLister(); });
  view.path = PathToText(dir.path());
  view.masks = u"a.dll";
  view.box.lines = {u"help text"};

  // Idle at start: the presenter leaves the front's controls alone.
  EXPECT_TRUE(view.log.empty());
  EXPECT_FALSE(presenter->Scanning());
  EXPECT_EQ(presenter->backgroundTask(), nullptr);

  presenter->btnScanForJavaFilesClick();
  EXPECT_EQ(view.log, (std::vector<std::string>{"Scan off", "Path off", "Abort on",
                                                "Indicator on 500"}));
  EXPECT_TRUE(view.box.lines.empty());
  EXPECT_TRUE(presenter->Scanning());
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(presenter->backgroundTask(), task);

  task->Wait();
  EXPECT_EQ(view.log.size(), 4u);  // steps wait for the UI thread
  queue.RunAll();

  const std::u16string folder = PathToText(dir.path());
  ASSERT_EQ(view.box.lines.size(), 4u);
  EXPECT_EQ(view.box.lines[0].rfind(u"32bits - " + folder + u"/sub/a.dll - ", 0), 0u);
  EXPECT_EQ(view.box.lines[1].rfind(u"64bits - " + folder + u"/a.dll - ", 0), 0u);
  EXPECT_EQ(view.box.lines[2], CountLine(2));
  EXPECT_EQ(view.box.lines[3], CreditLine());
  EXPECT_EQ(view.box.redraws, 3);  // list, sort, summary: one redraw each
  EXPECT_EQ(view.box.writesOutsideBracket, 0);
  EXPECT_EQ(view.box.depth, 0);
  // Idle again, and Abort still shows after a scan that ran to its end.
  EXPECT_TRUE(view.scanEnabled);
  EXPECT_TRUE(view.pathEnabled);
  EXPECT_TRUE(view.abortVisible);
  EXPECT_FALSE(view.animating);
  EXPECT_EQ(view.status, u"");
  EXPECT_FALSE(presenter->Scanning());
  EXPECT_NE(std::find(view.log.begin(), view.log.end(), "Status: Working on mask 1 of 1 : a.dll"),
            view.log.end());

  presenter->btnAbortClick();  // after the end it only hides itself
  EXPECT_FALSE(view.abortVisible);
  EXPECT_EQ(view.box.lines.size(), 4u);
}

TEST_F(PresenterTest, ScanTakesTheTextsAsTypedAndIgnoresASecondClick) {
  MakeScripted();
  presenter->btnScanForJavaFilesClick();
  EXPECT_EQ(takenPath, u"/start path ");
  EXPECT_EQ(takenMasks, u"a.dll; b");
  const auto logged = view.log.size();
  const ScanTask* first = presenter->backgroundTask();
  presenter->btnScanForJavaFilesClick();  // Scan is disabled while scanning
  EXPECT_EQ(view.log.size(), logged);
  EXPECT_EQ(presenter->backgroundTask(), first);
}

TEST_F(PresenterTest, AbortedScanOfThreeMasks) {
  test::TempDir dir;
  view.path = PathToText(dir.path());
  view.masks = u"a.dll;b.dll;c.dll";
  MakeReal([this] {
    auto lister = std::make_unique<test::FakeLister>(
        test::FakeLister::Folders{{"", {"a.dll", "b.dll", "c.dll"}}});
    lister->onNext = [this](const std::string&, std::string_view) { gate.Hold(); };
    return lister;
  });
  presenter->btnScanForJavaFilesClick();
  ASSERT_TRUE(gate.WaitUntilHeld());  // the first mask's walk is under way

  presenter->btnAbortClick();
  EXPECT_FALSE(view.abortVisible);
  EXPECT_TRUE(task->IsCancelled());
  EXPECT_FALSE(view.scanEnabled);  // Scan comes back only with the final step
  task->Wait();
  queue.RunAll();

  EXPECT_EQ(view.box.lines, (std::vector<std::u16string>{CancelledLine(), CancelledLine(),
                                                         CancelledLine(), CountLine(3),
                                                         CreditLine()}));
  EXPECT_FALSE(view.abortVisible);  // still hidden after the final step
  EXPECT_TRUE(view.scanEnabled);
  EXPECT_TRUE(view.pathEnabled);
  EXPECT_FALSE(view.animating);
  EXPECT_EQ(view.status, u"");
}

TEST_F(PresenterTest, CountIncludesLinesTypedIntoTheBox) {
  MakeScripted();
  presenter->btnScanForJavaFilesClick();
  const std::u16string b = u"64bits - /x/b.dll - 1 bytes - 2021-09-26 19:32";
  const std::u16string a = u"32bits - /x/a.dll - 1 bytes - 2021-09-26 19:32";
  ListStep list;
  list.lines = {b, a};
  Post(std::move(list));
  queue.RunAll();
  view.box.lines.push_back(u"typed before the sort");
  Post(SortStep{});
  queue.RunAll();
  EXPECT_EQ(view.box.lines, (std::vector<std::u16string>{a, b, u"typed before the sort"}));
  view.box.lines.push_back(u"typed after the sort");
  Post(FinalStep{});
  queue.RunAll();
  ASSERT_EQ(view.box.lines.size(), 6u);
  EXPECT_EQ(view.box.lines[4], CountLine(4));
}

TEST_F(PresenterTest, SortSkipsABoxUnchangedSinceTheLastSortButNotOneTypedInto) {
  MakeScripted();
  view.box.revision = 0;
  presenter->btnScanForJavaFilesClick();
  ListStep list;
  list.lines = {u"b", u"a"};
  Post(std::move(list));
  Post(SortStep{});
  queue.RunAll();
  EXPECT_EQ(view.box.lines, (std::vector<std::u16string>{u"a", u"b"}));
  const int reads = view.box.reads;
  Post(SortStep{});  // a mask that listed nothing
  queue.RunAll();
  EXPECT_EQ(view.box.reads, reads);
  view.box.lines.push_back(u"0 typed");  // the user types between two steps
  view.box.Changed();
  Post(SortStep{});
  queue.RunAll();
  EXPECT_EQ(view.box.lines, (std::vector<std::u16string>{u"0 typed", u"a", u"b"}));
}

TEST_F(PresenterTest, StepDeliveredWhileErrorIsShownWaitsForIt) {
  MakeScripted();
  presenter->btnScanForJavaFilesClick();
  view.whileErrorShown = [this] { presenter->Deliver(FinalStep{}); };
  Post(ErrorStep{u"The specified path was not found\n[/x]"});
  view.log.clear();
  queue.RunAll();
  EXPECT_EQ(view.log, (std::vector<std::string>{
                          "ShowError begin: The specified path was not found\n[/x]",
                          "ShowError end", "Scan on", "Path on", "Indicator off", "Status: "}));
  EXPECT_EQ(view.box.lines, (std::vector<std::u16string>{CountLine(0), CreditLine()}));
}

TEST_F(PresenterTest, NoStepRunsAfterShutdown) {
  test::TempDir dir;
  view.path = PathToText(dir.path());
  view.masks = u"a.dll;b.dll";
  MakeReal([this] {
    auto lister = std::make_unique<test::FakeLister>(test::FakeLister::Folders{{"", {"a.dll"}}});
    lister->onNext = [this](const std::string&, std::string_view) { gate.Hold(); };
    return lister;
  });
  presenter->btnScanForJavaFilesClick();
  ASSERT_TRUE(gate.WaitUntilHeld());
  const auto seen = view.log;

  presenter->Shutdown();  // cancels the held walk and joins the worker
  EXPECT_EQ(presenter->backgroundTask(), nullptr);
  ASSERT_GT(queue.Size(), 0u);  // the status step and the steps after the cancel
  queue.RunAll();
  presenter->btnScanForJavaFilesClick();  // the window is closing: no new scan either
  queue.RunAll();
  EXPECT_EQ(view.log, seen);
  EXPECT_TRUE(view.box.lines.empty());
}

}  // namespace
}  // namespace quillon
