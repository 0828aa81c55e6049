// quillon_gui_bench: how well the real window keeps answering while it scans and copies.
//
//   quillon_gui_bench [--timeout S] [--close-at MS] [--verbose] PATH MASKS
//
// Shows TForm1, types PATH and MASKS, clicks Scan and, while the scan runs, ticks a 5 ms timer
// on the UI thread: a late tick is time the window could not answer. Then presses Ctrl+A and
// Ctrl+C on the result box and reads the clipboard back. Prints one line of key=value pairs:
//
//   status       ok, or timeout: --timeout seconds passed; the line then names the phase it
//                stopped in (scan, copy, clipboard, close), that phase's longest stall so far
//                (phase_stall_ms), the memory then (now_rss_mb, now_hwm_mb) and the figures of
//                the phases already done
//   click_ms     the Scan click itself (it runs on the UI thread)
//   finish_ms    click to Scan being enabled again (the scan's end as the user sees it)
//   stall_ms     longest gap between two ticks minus the 5 ms period, click to 250 ms after
//                the finish; over50_ms / over50_n: the gaps longer than 50 ms, summed, counted
//   rss_mb, hwm_mb, heap_mb      current and peak resident memory after the scan (VmRSS,
//                                VmHWM) and what malloc has handed out and not had back
//   copy_ms      Ctrl+A and Ctrl+C on RichEdit1; copy_stall_ms: the longest gap around them
//   clip_ms      reading the clipboard's text back; clip_lines: its lines; listed: the number
//                in its "Total files scanned" line
//   copy_rss_mb, copy_hwm_mb, copy_heap_mb     the same after the copy
//   close_ms     with --close-at: close() during the scan to the event loop's end
//
// Uses nothing of the window beyond Edit1, edMasks, btnScanForJavaFiles and RichEdit1 as a
// plain QWidget, so the same file builds against every version of TForm1.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "Unit1.h"

namespace {

constexpr int kTickMs = 5;
constexpr qint64 kLongGapNs = 50'000'000;
constexpr int kSettleMs = 250;  // ticks after the finish still count: late work shows there

QElapsedTimer clock_;  // started once; every time below is its nanoseconds

qint64 Now() { return clock_.nsecsElapsed(); }
double Ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

// One field of /proc/self/status, in MiB.
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return -1;
}

// Bytes the program holds from malloc, all arenas: RSS above it is memory freed but kept.
double HeapMb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Lateness of a periodic UI-thread timer. Atomics because the watchdog reads them when the UI
// thread is stuck.
class Ticker {
 public:
  Ticker() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }

  void Start(bool verbose, qint64 origin) {
    verbose_ = verbose;
    origin_ = origin;
    maxGap_ = 0;
    over50_ = 0;
    over50n_ = 0;
    last_ = Now();
    timer_.start();
  }
  void Stop() {
    Tick();  // a stall just before stopping counts too
    timer_.stop();
  }

  // The longest gap so far, counting the one still open (a frozen thread has no tick yet).
  qint64 MaxGapNs() const { return std::max(maxGap_.load(), Now() - last_.load()); }
  double StallMs() const { return Ms(std::max<qint64>(0, MaxGapNs() - kTickMs * 1'000'000LL)); }
  double Over50Ms() const { return Ms(over50_); }
  int Over50Count() const { return over50n_; }

 private:
  void Tick() {
    const qint64 now = Now();
    const qint64 gap = now - last_;
    last_ = now;
    if (gap > maxGap_) maxGap_ = gap;
    if (gap > kLongGapNs) {
      over50_ += gap;
      ++over50n_;
      if (verbose_)
        std::fprintf(stderr, "gui_bench: %.0f ms without a tick, from %.0f ms after the click\n",
                     Ms(gap), Ms(now - gap - origin_));
    }
  }

  QTimer timer_;
  bool verbose_ = false;
  qint64 origin_ = 0;
  std::atomic<qint64> last_{0};
  std::atomic<qint64> maxGap_{0};
  std::atomic<qint64> over50_{0};
  std::atomic<int> over50n_{0};
};

// Runs the event loop until done() holds or the loop is quit from elsewhere.
void Spin(QEventLoop& loop, int pollMs, const std::function<bool()>& done) {
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(pollMs);
  if (!done()) loop.exec();
}

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Tells when a widget becomes enabled, at the moment it happens.
class EnabledWatch : public QObject {
 public:
  explicit EnabledWatch(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  qint64 enabledAt = -1;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::EnabledChange && widget_->isEnabled() &&
        enabledAt < 0)
      enabledAt = Now();
    return false;
  }

 private:
  QWidget* widget_;
};

// Kills the run once the deadline passes, printing what was measured until then: a frozen
// window never returns to its loop to notice the time itself.
class Watchdog {
 public:
  Watchdog(int seconds, std::function<std::string()> report) {
    if (seconds <= 0) return;
    thread_ = std::thread([this, seconds, report = std::move(report)] {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
      const std::string line = report();
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      _exit(3);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: quillon_gui_bench [--timeout S] [--close-at MS] [--verbose] PATH MASKS\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);  // takes Qt's own options (-platform ...) out of argv
  int timeoutS = 0;
  int closeAtMs = -1;
  bool verbose = false;
  QStringList rest;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--timeout" && i + 1 < args.size())
      timeoutS = args[++i].toInt();
    else if (args[i] == "--close-at" && i + 1 < args.size())
      closeAtMs = args[++i].toInt();
    else if (args[i] == "--verbose")
      verbose = true;
    else if (args[i].startsWith("--"))
      return Usage();
    else
      rest << args[i];
  }
  if (rest.size() != 2) return Usage();
  clock_.start();

  auto* form = new TForm1;
  form->show();
  if (!QTest::qWaitForWindowExposed(form, 10000)) {
    std::fprintf(stderr, "gui_bench: the window was never shown\n");
    return 2;
  }
  Wait(300);  // first paint and start-up work settle before anything is timed
  form->Edit1->setText(rest[0]);
  form->edMasks->setText(rest[1]);
  QWidget* box = form->RichEdit1;
  EnabledWatch finish(form->btnScanForJavaFiles);
  Ticker ticker;

  // A timeout reports the phase it stopped in, that phase's stall so far and the figures of
  // the phases already done.
  std::atomic<const char*> phase{"scan"};
  std::mutex doneMutex;
  std::string done;
  Watchdog watchdog(timeoutS, [&] {
    char line[512];
    std::snprintf(line, sizeof line,
                  "status=timeout phase=%s after_s=%d phase_stall_ms=%.1f now_hwm_mb=%.1f "
                  "now_rss_mb=%.1f",
                  phase.load(), timeoutS, ticker.StallMs(), StatusMb("VmHWM"), StatusMb("VmRSS"));
    std::lock_guard lock(doneMutex);
    return std::string(line) + done + "\n";
  });

  ticker.Start(verbose, Now());
  const qint64 clickAt = Now();
  QTest::mouseClick(form->btnScanForJavaFiles, Qt::LeftButton);
  const qint64 clickDone = Now();
  if (verbose) {  // lines up this run's times with a profiler's (perf record -k CLOCK_MONOTONIC)
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    std::fprintf(
        stderr, "gui_bench: clicked at CLOCK_MONOTONIC %.3f s\n",
        static_cast<double>(monotonic.tv_sec) + monotonic.tv_nsec / 1e9 - (Now() - clickAt) / 1e9);
  }

  if (closeAtMs >= 0) {
    // Closing while the scan runs: close() to the end of the application's loop.
    phase = "close";
    qint64 closeAt = 0;
    QTimer::singleShot(closeAtMs, Qt::PreciseTimer, form, [&] {
      closeAt = Now();
      form->close();
    });
    app.exec();
    const qint64 end = Now();
    ticker.Stop();
    std::printf("status=ok close_at_ms=%.1f close_ms=%.1f stall_ms=%.1f scanning_at_close=%d\n",
                Ms(closeAt - clickAt), Ms(end - closeAt), ticker.StallMs(),
                finish.enabledAt < 0 || finish.enabledAt > closeAt ? 1 : 0);
    std::fflush(stdout);
    delete form;
    return 0;
  }

  {
    QEventLoop loop;
    Spin(loop, 20, [&] { return finish.enabledAt >= 0; });
  }
  Wait(kSettleMs);
  ticker.Stop();
  const double stall = ticker.StallMs(), over50 = ticker.Over50Ms();
  const int over50n = ticker.Over50Count();
  const double rss = StatusMb("VmRSS"), hwm = StatusMb("VmHWM"), heap = HeapMb();
  char scanFigures[256];
  std::snprintf(scanFigures, sizeof scanFigures,
                " click_ms=%.1f finish_ms=%.1f stall_ms=%.1f over50_ms=%.1f over50_n=%d "
                "rss_mb=%.1f hwm_mb=%.1f heap_mb=%.1f",
                Ms(clickDone - clickAt), Ms(finish.enabledAt - clickAt), stall, over50, over50n,
                rss, hwm, heap);
  {
    std::lock_guard lock(doneMutex);
    done = scanFigures;
  }

  // Select all and copy, as a user would, then read the clipboard back.
  phase = "copy";
  ticker.Start(verbose, Now());
  qint64 copyStart = 0, copyEnd = 0;
  {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, [&] {
      box->setFocus();
      copyStart = Now();
      QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
      copyEnd = Now();
      QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
    });
    loop.exec();
  }
  ticker.Stop();
  const double copyStall = ticker.StallMs();
  phase = "clipboard";
  const qint64 clipStart = Now();
  const QString text = QGuiApplication::clipboard()->text();
  const qint64 clipEnd = Now();
  qsizetype lines = text.count(QLatin1Char('\n'));
  if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) ++lines;
  long long listed = -1;
  const QString total = QStringLiteral("Total files scanned = ");
  const qsizetype at = text.lastIndexOf(total);
  if (at >= 0) {
    const qsizetype from = at + total.size();
    qsizetype to = from;
    while (to < text.size() && text[to].isDigit()) ++to;
    listed = text.mid(from, to - from).toLongLong();
  }
  const double copyRss = StatusMb("VmRSS"), copyHwm = StatusMb("VmHWM"), copyHeap = HeapMb();

  std::printf(
      "status=ok%s copy_ms=%.1f copy_stall_ms=%.1f clip_ms=%.1f clip_lines=%lld listed=%lld "
      "copy_rss_mb=%.1f copy_hwm_mb=%.1f copy_heap_mb=%.1f\n",
      scanFigures, Ms(copyEnd - copyStart), copyStall, Ms(clipEnd - clipStart),
      static_cast<long long>(lines), listed, copyRss, copyHwm, copyHeap);
  std::fflush(stdout);
  delete form;
  return 0;
}
