#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "pkg/package.h"
#include "scan/file_facts.h"
#include "app/presenter.h"
#include "text/result_lines.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// The box's document, with the redraws a view would make counted.
class WatchedBox : public LineDocument {
 public:
  WatchedBox() {
    SetObserver([this] { ++redraws; });
  }
  int redraws = 0;  // notifications: one per change outside a bracket, one per outermost bracket
};

// Types text at the end of the box, as a user would.
void TypeAtEnd(LineDocument& box, std::u16string_view text) {
  box.SetCaret({box.LineCount() - 1, 1 << 30});
  box.InsertText(text);
}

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
  LineDocument& Box() override { return box; }

  std::u16string path = u"/start path ";
  std::u16string masks = u"a.dll; b";
  bool scanEnabled = true, pathEnabled = true, abortVisible = false, animating = false;
  std::u16string status;
  std::vector<std::string> log;
  std::function<void()> whileErrorShown;
  WatchedBox box;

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
  // Runs only what is queued now, not what arrives meanwhile (a sort's result).
  void RunQueued() {
    for (std::size_t n = Size(); n > 0; --n) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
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
  // Runs the UI thread's queue until no sort is under way and nothing is left to run.
  void Settle() {
    ASSERT_TRUE(test::WaitFor([this] {
      queue.RunAll();
      return !presenter->Sorting() && queue.Size() == 0;
    }));
  }
  static ListStep List(const std::vector<std::u16string>& lines) {
    ListStep list;
    for (const auto& line : lines) list.lines.Add(line, static_cast<LineTag>(list.lines.Size()));
    return list;
  }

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
  view.box.SetLines({u"help text"});

  // Idle at start: the presenter leaves the front's controls alone.
  EXPECT_TRUE(view.log.empty());
  EXPECT_FALSE(presenter->Scanning());
  EXPECT_EQ(presenter->backgroundTask(), nullptr);

  presenter->StartScan();
  EXPECT_EQ(view.log,
            (std::vector<std::string>{"Scan off", "Path off", "Abort on", "Indicator on 500"}));
  EXPECT_EQ(view.box.Count(), 0);
  EXPECT_TRUE(presenter->Scanning());
  ASSERT_NE(task, nullptr);
  view.box.redraws = 0;
  EXPECT_EQ(presenter->backgroundTask(), task);

  task->Wait();
  EXPECT_EQ(view.log.size(), 4u);  // steps wait for the UI thread
  EXPECT_EQ(presenter->FilesFoundSoFar(), std::optional<std::uint64_t>(2));
  Settle();
  EXPECT_EQ(presenter->FilesFoundSoFar(), std::nullopt);  // shown only while a scan runs

  const std::u16string folder = PathToText(dir.path());
  const auto lines = view.box.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind(u"32bits - " + test::Joined(folder, u"sub/a.dll") + u" - ", 0), 0u);
  EXPECT_EQ(lines[1].rfind(u"64bits - " + test::Joined(folder, u"a.dll") + u" - ", 0), 0u);
  EXPECT_EQ(lines[2], CountLine(2));
  EXPECT_EQ(lines[3], CreditLine());
  EXPECT_EQ(view.box.redraws, 3);  // list, sort, summary: one redraw each
  EXPECT_FALSE(view.box.Updating());
  // Idle again, and Abort still shows after a scan that ran to its end.
  EXPECT_TRUE(view.scanEnabled);
  EXPECT_TRUE(view.pathEnabled);
  EXPECT_TRUE(view.abortVisible);
  EXPECT_FALSE(view.animating);
  EXPECT_EQ(view.status, u"");
  EXPECT_FALSE(presenter->Scanning());
  EXPECT_NE(std::find(view.log.begin(), view.log.end(), "Status: Working on mask 1 of 1 : a.dll"),
            view.log.end());

  presenter->AbortScan();  // after the end it only hides itself
  EXPECT_FALSE(view.abortVisible);
  EXPECT_EQ(view.box.Count(), 4);
}

TEST_F(PresenterTest, ScanTakesTheTextsAsTypedAndIgnoresASecondClick) {
  MakeScripted();
  presenter->StartScan();
  EXPECT_EQ(takenPath, u"/start path ");
  EXPECT_EQ(takenMasks, u"a.dll; b");
  const auto logged = view.log.size();
  const ScanTask* first = presenter->backgroundTask();
  presenter->StartScan();  // Scan is disabled while scanning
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
  presenter->StartScan();
  ASSERT_TRUE(gate.WaitUntilHeld());  // the first mask's walk is under way

  presenter->AbortScan();
  EXPECT_FALSE(view.abortVisible);
  EXPECT_TRUE(task->IsCancelled());
  EXPECT_FALSE(view.scanEnabled);  // Scan comes back only with the final step
  task->Wait();
  Settle();

  EXPECT_EQ(view.box.Lines(),
            (std::vector<std::u16string>{CancelledLine(), CancelledLine(), CancelledLine(),
                                         CountLine(3), CreditLine()}));
  EXPECT_FALSE(view.abortVisible);  // still hidden after the final step
  EXPECT_TRUE(view.scanEnabled);
  EXPECT_TRUE(view.pathEnabled);
  EXPECT_FALSE(view.animating);
  EXPECT_EQ(view.status, u"");
}

TEST_F(PresenterTest, CountIncludesLinesTypedIntoTheBox) {
  MakeScripted();
  presenter->StartScan();
  const std::u16string b = u"64bits - /x/b.dll - 1 bytes - 2021-09-26 19:32";
  const std::u16string a = u"32bits - /x/a.dll - 1 bytes - 2021-09-26 19:32";
  Post(List({b, a}));
  Settle();
  TypeAtEnd(view.box, u"typed before the sort");
  Post(SortStep{});
  Settle();
  EXPECT_EQ(view.box.Lines(), (std::vector<std::u16string>{a, b, u"typed before the sort"}));
  TypeAtEnd(view.box, u"typed after the sort");  // no line break: it keeps its own line
  Post(FinalStep{});
  Settle();
  ASSERT_EQ(view.box.Count(), 6);
  EXPECT_EQ(view.box.Lines()[4], CountLine(4));
}

TEST_F(PresenterTest, SortSkipsABoxUnchangedSinceTheLastSortButNotOneTypedInto) {
  MakeScripted();
  presenter->StartScan();
  Post(List({u"b", u"a"}));
  Post(SortStep{});
  Settle();
  EXPECT_EQ(view.box.Lines(), (std::vector<std::u16string>{u"a", u"b"}));
  const auto sortedAt = view.box.Revision();
  Post(SortStep{});  // a mask that listed nothing
  Settle();
  EXPECT_EQ(view.box.Revision(), sortedAt);  // nothing was sorted or swapped in
  TypeAtEnd(view.box, u"0 typed");           // the user types between two steps
  const auto typedAt = view.box.Revision();
  Post(SortStep{});
  Settle();
  EXPECT_NE(view.box.Revision(), typedAt);
  EXPECT_EQ(view.box.Lines(), (std::vector<std::u16string>{u"0 typed", u"a", u"b"}));
}

TEST_F(PresenterTest, StepDeliveredWhileErrorIsShownWaitsForIt) {
  MakeScripted();
  presenter->StartScan();
  view.whileErrorShown = [this] { presenter->Deliver(FinalStep{}); };
  Post(ErrorStep{u"The specified path was not found\n[/x]"});
  view.log.clear();
  queue.RunAll();
  EXPECT_EQ(view.log, (std::vector<std::string>{
                          "ShowError begin: The specified path was not found\n[/x]",
                          "ShowError end", "Scan on", "Path on", "Indicator off", "Status: "}));
  EXPECT_EQ(view.box.Lines(), (std::vector<std::u16string>{CountLine(0), CreditLine()}));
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
  presenter->StartScan();
  ASSERT_TRUE(gate.WaitUntilHeld());
  const auto seen = view.log;

  presenter->Shutdown();  // cancels the held walk and joins the worker
  EXPECT_EQ(presenter->backgroundTask(), nullptr);
  ASSERT_GT(queue.Size(), 0u);  // the status step and the steps after the cancel
  queue.RunAll();
  presenter->StartScan();  // the window is closing: no new scan either
  queue.RunAll();
  EXPECT_EQ(view.log, seen);
  EXPECT_EQ(view.box.Count(), 0);
}

TEST_F(PresenterTest, StepsAfterASortWaitForItAndABoxEditedMeanwhileIsSortedAgain) {
  MakeScripted();
  presenter->StartScan();
  Post(List({u"c", u"a"}));
  Post(SortStep{});
  Post(FinalStep{});
  queue.RunQueued();  // the list is in, the sort runs on its own thread
  EXPECT_TRUE(presenter->Sorting());
  EXPECT_FALSE(view.scanEnabled);  // the final step waits for the sort
  ASSERT_TRUE(test::WaitFor([this] { return queue.Size() > 0; }));  // the sorted order is ready
  TypeAtEnd(view.box, u"b typed");  // ... but the user types before it is swapped in
  Settle();
  EXPECT_EQ(view.box.Lines(),
            (std::vector<std::u16string>{u"a", u"b typed", u"c", CountLine(3), CreditLine()}));
  EXPECT_TRUE(view.scanEnabled);
}

TEST_F(PresenterTest, EachMasksLinesAreMergedIntoTheSortedBox) {
  MakeScripted();
  presenter->StartScan();
  // Later masks find files that sort between earlier ones and case twins (other files, kept
  // after the twin that came first). A file found again is not listed again (the scan task's
  // part).
  const std::vector<std::vector<std::u16string>> masks = {
      {u"m", u"c"}, {u"C", u"x", u"a"}, {}, {u"b", u"z"}, {u"A"}};
  for (const auto& lines : masks) {
    Post(List(lines));
    Post(SortStep{});
  }
  Post(CancelledStep{});
  Post(FinalStep{});
  Settle();
  EXPECT_EQ(view.box.Lines(),
            (std::vector<std::u16string>{u"a", u"A", u"b", u"c", u"C", u"m", u"x", u"z",
                                         CancelledLine(), CountLine(9), CreditLine()}));
}

TEST_F(PresenterTest, AScanWithGapsLeavesTheirCountInTheStatus) {
  MakeScripted();
  const struct {
    std::vector<ScanGap> gaps;
    std::u16string status;
  } cases[] = {
      {{}, u""},
      {{{u"/srv/a", u"Permission denied"}}, u"1 folder could not be listed"},
      {{{u"/srv/a", u"Permission denied"}, {u"/srv/b", u"Input/output error"}},
       u"2 folders could not be listed"},
      // Packages looked into: their gaps are counted apart, and a note leaves the list whole.
      {{{u"/srv/a.msi", u"cabinet Data1.cab: missing", ScanGap::Kind::Package},
        {u"/srv/b.msp", u"a patch", ScanGap::Kind::Note}},
       u"1 package could not be read"},
      {{{u"/srv/a", u"Permission denied"},
        {u"/srv/a.zip", u"truncated", ScanGap::Kind::Package},
        {u"/srv/b.zip", u"truncated", ScanGap::Kind::Package}},
       u"1 folder could not be listed, 2 packages could not be read"},
  };
  for (const auto& c : cases) {
    presenter->StartScan();
    Post(StatusStep{u"Working on mask 1 of 1 : *.dll"});
    Post(ListStep{});
    Post(SortStep{});
    Post(FinalStep{c.gaps});
    Settle();
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(presenter->Gaps(), c.gaps);
    // The box is as without gaps: the count line and the credit line.
    EXPECT_EQ(view.box.Lines(), (std::vector<std::u16string>{CountLine(0), CreditLine()}));
    EXPECT_TRUE(view.scanEnabled);
  }
}

TEST_F(PresenterTest, RecordsAreFoundByTheirLineInBoxOrder) {
  MakeScripted();
  presenter->StartScan();
  for (const char16_t* name : {u"b", u"a"}) {
    ListStep list = List({name});
    list.records.push_back(FileRecord{64, name, 1, std::nullopt, kZeroDateTime});
    Post(std::move(list));
    Post(SortStep{});
  }
  Post(FinalStep{});
  Settle();
  ASSERT_EQ(view.box.Count(), 4);
  ASSERT_NE(presenter->RecordOf(0), nullptr);
  EXPECT_EQ(presenter->RecordOf(0)->pathText, u"a");
  EXPECT_EQ(presenter->RecordOf(1)->pathText, u"b");
  EXPECT_EQ(presenter->RecordOf(2), nullptr);  // the count line
}

TEST(GapText, EachKindAsTheCommandLineSaysIt) {
  EXPECT_EQ(GapText({u"/srv/a", u"Permission denied"}), u"cannot list '/srv/a': Permission denied");
  EXPECT_EQ(GapText({u"/d/app.msi", u"cabinet Data1.cab: missing", ScanGap::Kind::Package}),
            u"cannot read '/d/app.msi': cabinet Data1.cab: missing");
  EXPECT_EQ(GapText({u"/d/p.msp", u"a patch", ScanGap::Kind::Note}),
            u"note: '/d/p.msp' is a patch");
  EXPECT_EQ(GapText({u"/srv/a\nb", u"x"}).find(u'\n'), std::u16string::npos);  // escaped
}

// "Look inside packages": the default task lists a package's entries as quillon-scan
// --packages does, from the next scan on; off at start.
TEST_F(PresenterTest, LookInsidePackagesListsEntriesFromTheNextScan) {
#ifndef QUILLON_TEST_SOURCE_DIR
  GTEST_SKIP() << "the package is made by a Python script: Linux only";
#else
  test::TempDir dir;
  test::WriteBytes(dir / "a.dll", test::Pe32Plus());
  test::WriteBytes(dir / "x64.dll", test::Pe32Plus());
  const std::string command = "cd '" + dir.path().string() + "' && /usr/bin/python3 '" +
                              QUILLON_TEST_SOURCE_DIR "/make_package.py' app.zip lib/b.dll=x64.dll";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::filesystem::remove(dir / "x64.dll");
  presenter = std::make_unique<ScanPresenter>(view, queue.Poster());
  view.path = PathToText(dir.path());
  view.masks = u"*.dll";
  EXPECT_FALSE(presenter->LookInsidePackages());
  const auto scan = [&] {
    presenter->StartScan();
    ASSERT_TRUE(test::WaitFor([&] {
      queue.RunAll();
      return !presenter->Scanning();
    }));
    Settle();
  };
  scan();
  EXPECT_EQ(view.box.Count(), 3);  // a.dll, the count, the credit
  presenter->SetLookInsidePackages(true);
  scan();
  const auto lines = view.box.Lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::u16string inside = JoinedEntryPath(PathToText(dir / "app.zip"), {u"lib/b.dll"});
  EXPECT_NE(lines[1].find(inside), std::u16string::npos) << Utf16ToUtf8(lines[1]);
  EXPECT_EQ(lines[2], CountLine(2));
#endif
}

}  // namespace
}  // namespace quillon
