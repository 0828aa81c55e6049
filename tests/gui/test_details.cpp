// Details of a file: the box's "Details…" entry is there and enabled only with the caret on a
// file's line; Alt+Enter opens one non-modal dialog that follows the caret, shows the facts
// read on the worker as labelled read-only fields, says when a line is no file's or the file
// is gone, and copies the facts as text.
#include <QClipboard>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "Unit1.h"
#include "details_dialog.h"

namespace {

// An image header of a 64-bit (magic 0x20B) x64 program: enough for its line and first facts.
QByteArray ImageHeader() {
  QByteArray bytes(512, '\0');
  bytes[0] = 'M', bytes[1] = 'Z', bytes[60] = char(0x80);
  bytes.replace(0x80, 4, QByteArray("PE\0\0", 4));
  bytes[0x84] = char(0x64), bytes[0x85] = char(0x86);  // machine x64
  bytes[0x80 + 24] = char(0x0B), bytes[0x80 + 25] = char(0x02);
  return bytes;
}

}  // namespace

class TestDetails : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    QFile image(dir_.filePath(QStringLiteral("app.exe")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(ImageHeader());
    image.close();
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void theEntryIsEnabledOnAFilesLineOnly() {
    QCOMPARE(detailsEntryEnabled(), std::optional<bool>(false));  // the help text
    scan();
    const std::int64_t line = fileLine();
    QVERIFY(line >= 0);
    form_->Box().SetCaret({line, 3});
    QCOMPARE(detailsEntryEnabled(), std::optional<bool>(true));
    form_->Box().SetCaret({line + 1, 0});  // the summary
    QCOMPARE(detailsEntryEnabled(), std::optional<bool>(false));
    form_->Box().SetCaret({line, 0});
    form_->Box().InsertText(u"x");  // an edited line is the user's
    QCOMPARE(detailsEntryEnabled(), std::optional<bool>(false));
  }

  void altEnterOpensTheDialogThatFollowsTheCaret() {
    scan();
    const std::int64_t line = fileLine();
    QVERIFY(line >= 0);
    TRichEditView* box = form_->RichEdit1;
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    form_->Box().SetCaret({line + 1, 0});
    QTest::keyClick(box, Qt::Key_Return, Qt::AltModifier);  // not on a file's line: nothing
    QVERIFY(form_->findChild<TDetailsDialog*>() == nullptr);
    QCOMPARE(form_->Box().Count(), 3);  // nor was a line break typed

    form_->Box().SetCaret({line, 5});
    QTest::keyClick(box, Qt::Key_Return, Qt::AltModifier);
    auto* dialog = form_->findChild<TDetailsDialog*>();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Details - app.exe"));
    QTRY_COMPARE(field(dialog, "bits"), QStringLiteral("64"));
    QCOMPARE(field(dialog, "path"), dir_.filePath(QStringLiteral("app.exe")));
    QCOMPARE(field(dialog, "size"), QStringLiteral("512"));
    QCOMPARE(field(dialog, "machine"), QStringLiteral("x64"));
    // Each field is named by its label, and the label is tied to it.
    auto* bits = dialog->findChild<QWidget*>(QStringLiteral("fact_bits"));
    QCOMPARE(bits->accessibleName(), QStringLiteral("bits"));
    bool labelled = false;
    for (auto* label : dialog->findChildren<QLabel*>()) labelled |= label->buddy() == bits;
    QVERIFY(labelled);

    QGuiApplication::clipboard()->clear();
    dialog->findChild<QPushButton*>(QStringLiteral("detailsCopy"))->click();
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(copied.startsWith(QStringLiteral("bits: 64\npath: ") + dir_.path()),
             qPrintable(copied));
    QCOMPARE(copied, dialog->factsText());

    // The caret on the summary: no file; back on the file's line: its facts again.
    form_->Box().SetCaret({line + 1, 0});
    QTRY_COMPARE(dialog->windowTitle(), QStringLiteral("Details"));
    QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("fact_bits")) == nullptr);
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("detailsMessage"))->isVisible());
    form_->Box().SetCaret({line, 0});
    QTRY_COMPARE(field(dialog, "bits"), QStringLiteral("64"));

    // Gone since the scan: said so, when the dialog is opened again.
    QVERIFY(QFile::remove(dir_.filePath(QStringLiteral("app.exe"))));
    dialog->close();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Return, Qt::AltModifier);
    QCOMPARE(form_->findChildren<TDetailsDialog*>().size(), 1);  // one per window
    QTRY_COMPARE(field(dialog, "status"), QStringLiteral("no longer there"));
  }

 private:
  void scan() {
    form_->Edit1->setText(dir_.path());
    form_->edMasks->setText(QStringLiteral("*.exe"));
    form_->btnScanForJavaFiles->click();
    QTRY_VERIFY(!form_->presenter().Scanning());
  }
  std::int64_t fileLine() const {
    const quillon::LineDocument& box = form_->Box();
    for (std::int64_t i = 0; i < box.Count(); ++i)
      if (box.Line(i).find(u"app.exe") != std::u16string_view::npos) return i;
    return -1;
  }
  // Whether the box's menu holds "Details…" and it is enabled.
  std::optional<bool> detailsEntryEnabled() const {
    QMenu menu;
    form_->RichEdit1->addMenuEntries(menu);
    for (QAction* action : menu.actions())
      if (action->text() == QStringLiteral("&Details…\tAlt+Enter")) return action->isEnabled();
    return std::nullopt;
  }
  static QString field(TDetailsDialog* dialog, const char* name) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fact_") + QLatin1String(name));
    return edit != nullptr ? edit->text() : QString();
  }

  QTemporaryDir dir_;
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestDetails)
#include "test_details.moc"
