// Scan and Abort end to end through the real window: typed path and masks, the real buttons,
// the real worker, the real box.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Unit1.h"
#include "text/result_lines.h"

namespace {

void WriteImage(const std::filesystem::path& file, int magic) {
  std::filesystem::create_directories(file.parent_path());
  std::string bytes(512, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[60] = static_cast<char>(0x80);
  bytes.replace(0x80, 2, "PE");
  bytes[0x80 + 24] = static_cast<char>(magic & 0xFF);
  bytes[0x80 + 25] = static_cast<char>(magic >> 8);
  std::ofstream(file, std::ios::binary) << bytes;
}

// A lister whose root opens only when the test lets it: the scan waits there, so the test
// sees the scanning state for as long as it likes.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class GatedLister final : public quillon::DirectoryLister {
 public:
  explicit GatedLister(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  quillon::OpenedFolder OpenRoot(const std::filesystem::path&) override {
    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [&] { return gate_->open; });
    return {};  // an empty tree
  }

 private:
  std::shared_ptr<Gate> gate_;
};

QStringList BoxLines(TForm1& form) {
  QStringList lines;
  for (const auto& line : form.Box().Lines()) lines << QString::fromStdU16String(line);
  return lines;
}

void Type(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// A lister whose start folder cannot be opened: the scan ends with one gap.
class DeniedLister final : public quillon::DirectoryLister {
 public:
  quillon::OpenedFolder OpenRoot(const std::filesystem::path&) override {
    return {nullptr, u"Permission denied"};
  }
};

// Opens the box's context menu from the keyboard and hands it to act while it is open; act
// may trigger an entry. Returns the entries' texts, "[x]" before a checked one and "(off)"
// after a disabled one.
QStringList BoxMenu(TRichEditView* box, const std::function<void(QMenu&)>& act = {}) {
  QStringList entries;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      entries << (action->isChecked() ? "[x] " : "") + action->text().section('\t', 0, 0) +
                     (action->isEnabled() ? "" : " (off)");
    }
    if (act) act(*menu);
    menu->close();
  });
  const QPoint at(5, 5);
  QContextMenuEvent event(QContextMenuEvent::Keyboard, at, box->mapToGlobal(at));
  QApplication::sendEvent(box, &event);
  return entries;
}

QAction* Entry(QMenu& menu, const QString& start) {
  for (QAction* action : menu.actions())
    if (action->text().startsWith(start)) return action;
  return nullptr;
}

const QString kCredit = QString::fromStdU16String(quillon::CreditLine());

}  // namespace

class TestScan : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    root_ = std::filesystem::temp_directory_path() / ("quillon-gui-" + std::to_string(::getpid()));
  }
  void cleanup() {
    form_.reset();
    std::filesystem::remove_all(root_);
  }

  void scanListsTheTreeSorted() {
    WriteImage(root_ / "app" / "bin" / "java.exe", 0x020B);
    WriteImage(root_ / "app" / "bin" / "server" / "jvm.dll", 0x020B);
    WriteImage(root_ / "old" / "jvm.dll", 0x010B);
    std::filesystem::create_directories(root_ / "notes");
    std::ofstream(root_ / "notes" / "java.exe") << "not an image";
    std::ofstream(root_ / "notes" / "readme.txt") << "not listed";
    MakeForm();
    const QString root = QString::fromStdString(root_.string());
    Type(form_->Edit1, root);
    Type(form_->edMasks, QStringLiteral("*.dll;*.exe"));
    QTest::mouseClick(form_->btnScanForJavaFiles, Qt::LeftButton);

    // The scanning row of the state table, right after the click.
    QVERIFY(!form_->btnScanForJavaFiles->isEnabled());
    QVERIFY(!form_->Edit1->isEnabled());
    QVERIFY(form_->edMasks->isEnabled());
    QVERIFY(form_->btnAbort->isVisible());
    QVERIFY(form_->ActivityIndicator1->Animate());
    QCOMPARE(form_->ActivityIndicator1->FrameDelay(), 500);
    QVERIFY(form_->filesFound->isVisible());  // the count beside the status, while it runs

    QTRY_VERIFY_WITH_TIMEOUT(form_->btnScanForJavaFiles->isEnabled(), 20000);
    const QString stamp = QStringLiteral(R"( bytes - \d{4}-\d\d-\d\d \d\d:\d\d$)");
    const QStringList expected = {
        "-1bits - " + root + "/notes/java.exe - 12" + stamp,
        "32bits - " + root + "/old/jvm.dll - 512" + stamp,
        "64bits - " + root + "/app/bin/java.exe - 512" + stamp,
        "64bits - " + root + "/app/bin/server/jvm.dll - 512" + stamp,
    };
    const QStringList lines = BoxLines(*form_);
    QCOMPARE(lines.size(), expected.size() + 2);
    for (int i = 0; i < expected.size(); ++i) {
      const QRegularExpression pattern("^" +
                                       QRegularExpression::escape(expected[i])
                                           .replace(QRegularExpression::escape(stamp), stamp));
      QVERIFY2(pattern.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    }
    QCOMPARE(lines[4], QStringLiteral("*** Total files scanned = 4 ***"));
    QCOMPARE(lines[5], kCredit);

    // quillon-scan prints exactly the box, line for line.
    QProcess scan;
    scan.start(QStringLiteral(QUILLON_SCAN), {root, QStringLiteral("*.dll;*.exe")});
    QVERIFY(scan.waitForFinished(20000));
    QCOMPARE(scan.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(scan.readAllStandardOutput()), lines.join(QLatin1Char('\n')) + "\n");

    // Idle again; Abort stays visible after a scan that ran to its end, and only hides.
    QVERIFY(form_->Edit1->isEnabled());
    QVERIFY(!form_->ActivityIndicator1->Animate());
    QCOMPARE(form_->lbStatus->text(), QString());
    QVERIFY(form_->btnAbort->isVisible());
    QVERIFY(!form_->filesFound->isVisible());
    QTest::mouseClick(form_->btnAbort, Qt::LeftButton);
    QVERIFY(!form_->btnAbort->isVisible());
    QCOMPARE(BoxLines(*form_), lines);
  }

  void abortDuringTheFirstOfThreeMasks() {
    auto gate = std::make_shared<Gate>();
    MakeForm(gate);
    Type(form_->edMasks, QStringLiteral("a.dll;b.dll;c.dll"));
    QTest::mouseClick(form_->btnScanForJavaFiles, Qt::LeftButton);
    QTRY_COMPARE(form_->lbStatus->text(), QStringLiteral("Working on mask 1 of 3 : a.dll"));
    QTest::mouseClick(form_->btnAbort, Qt::LeftButton);
    // Cancelled, still searching: Abort gone, Scan still locked, the status frozen.
    QVERIFY(!form_->btnAbort->isVisible());
    QVERIFY(!form_->btnScanForJavaFiles->isEnabled());
    QVERIFY(form_->ActivityIndicator1->Animate());
    gate->Open();
    QTRY_VERIFY_WITH_TIMEOUT(form_->btnScanForJavaFiles->isEnabled(), 20000);
    QCOMPARE(BoxLines(*form_),
             (QStringList{"*** CANCELLED ***", "*** CANCELLED ***", "*** CANCELLED ***",
                          "*** Total files scanned = 3 ***", kCredit}));
    QVERIFY(!form_->btnAbort->isVisible());
    QCOMPARE(form_->lbStatus->text(), QString());
  }

  void failedSearchShowsTheErrorAndReturnsToIdle() {
    MakeForm();
    const QString missing = QString::fromStdString((root_ / "missing").string());
    Type(form_->Edit1, missing);
    QString shown;
    // The error box is modal: read and close it from inside its own event loop.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->text();
        box->accept();
      }
    });
    closer.start(20);
    QTest::mouseClick(form_->btnScanForJavaFiles, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form_->btnScanForJavaFiles->isEnabled(), 20000);
    QCOMPARE(shown, "The specified path was not found\n[" + missing + "]");
    QCOMPARE(BoxLines(*form_), (QStringList{"*** Total files scanned = 0 ***", kCredit}));
    QVERIFY(form_->Edit1->isEnabled());
    QVERIFY(!form_->ActivityIndicator1->Animate());
  }

  void emptyMaskTextGivesOnlyTheSummary() {
    MakeForm();
    Type(form_->edMasks, QString());
    QTest::mouseClick(form_->btnScanForJavaFiles, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form_->btnScanForJavaFiles->isEnabled(), 20000);
    QCOMPARE(BoxLines(*form_), (QStringList{"*** Total files scanned = 0 ***", kCredit}));
  }

  void listSortAndSummaryCountWhatTheBoxHolds() {
    // A line the user typed into the box is sorted and counted like any other.
    MakeForm();
    form_->Box().Clear();
    QTest::keyClicks(form_->RichEdit1, QStringLiteral("typed by the user"));
    auto& presenter = form_->presenter();
    quillon::ListStep list;
    list.lines.Add(u"64bits - /b.dll - 1 bytes - 2021-01-01 00:00", 0);
    list.lines.Add(u"32bits - /a.dll - 1 bytes - 2021-01-01 00:00", 1);
    presenter.UpdateDirectoryList(list);
    presenter.SortRichEdit();
    QTRY_VERIFY(!presenter.Sorting());  // the sort runs on a worker
    // Typing after a sort makes the next sort take the box in again.
    QTest::keyClick(form_->RichEdit1, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(form_->RichEdit1, QStringLiteral("0 typed later"));
    presenter.SortRichEdit();
    presenter.Deliver(quillon::FinalStep{});  // waits for the sort
    QTRY_VERIFY(!presenter.Sorting());
    QCOMPARE(BoxLines(*form_),
             (QStringList{"0 typed later", "32bits - /a.dll - 1 bytes - 2021-01-01 00:00",
                          "64bits - /b.dll - 1 bytes - 2021-01-01 00:00", "typed by the user",
                          "*** Total files scanned = 4 ***", kCredit}));
  }

  // The form's own entries in the box's menu: what could not be listed, after a scan with
  // gaps; looking inside packages, off at start and kept until changed.
  void gapsAndPackagesInTheBoxMenu() {
    MakeForm(nullptr, [] { return std::make_unique<DeniedLister>(); });
    const QStringList before = BoxMenu(form_->RichEdit1);
    QVERIFY2(before.contains(QStringLiteral("Folders &not listed… (off)")),
             qPrintable(before.join('|')));
    QVERIFY(before.contains(QStringLiteral("Look inside &packages")));

    std::filesystem::create_directories(root_);
    const QString root = QString::fromStdString(root_.string());
    Type(form_->Edit1, root);
    QTest::mouseClick(form_->btnScanForJavaFiles, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form_->btnScanForJavaFiles->isEnabled(), 20000);
    QCOMPARE(form_->lbStatus->text(), QStringLiteral("1 folder could not be listed"));

    BoxMenu(form_->RichEdit1, [](QMenu& menu) {
      QVERIFY(Entry(menu, QStringLiteral("Folders"))->isEnabled());
      Entry(menu, QStringLiteral("Folders"))->trigger();
    });
    auto* list = form_->findChild<QPlainTextEdit*>(QStringLiteral("gapsList"));
    QVERIFY(list != nullptr);
    QCOMPARE(list->toPlainText(), "cannot list '" + root + "': Permission denied");

    BoxMenu(form_->RichEdit1, [](QMenu& menu) { Entry(menu, QStringLiteral("Look"))->trigger(); });
    QVERIFY(form_->presenter().LookInsidePackages());
    QVERIFY(BoxMenu(form_->RichEdit1).contains(QStringLiteral("[x] Look inside &packages")));
  }

  void closingDuringAScanEndsAtOnce() {
    MakeForm();
    Type(form_->edMasks, QStringLiteral("*.*;*.*"));
    QTest::mouseClick(form_->btnScanForJavaFiles, Qt::LeftButton);  // the whole of "/"
    QVERIFY(!form_->btnScanForJavaFiles->isEnabled());
    QVERIFY(form_->close());
    form_.reset();  // joins the worker; a step still queued must not run
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }

 private:
  void MakeForm(std::shared_ptr<Gate> gate = nullptr,
                std::function<std::unique_ptr<quillon::DirectoryLister>()> lister = {}) {
    quillon::ScanPresenter::TaskFactory factory;
    if (lister) {
      factory = [lister](std::u16string path, std::u16string masks, quillon::StepPoster post) {
        return std::make_unique<quillon::ScanTask>(std::move(path), std::move(masks),
                                                   std::move(post), lister());
      };
    }
    if (gate) {
      factory = [gate](std::u16string path, std::u16string masks, quillon::StepPoster post) {
        return std::make_unique<quillon::ScanTask>(std::move(path), std::move(masks),
                                                   std::move(post),
                                                   std::make_unique<GatedLister>(gate));
      };
    }
    form_ = std::make_unique<TForm1>(nullptr, std::move(factory));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }

  std::filesystem::path root_;
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestScan)
#include "test_scan.moc"
