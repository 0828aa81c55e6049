// Find in the box: Ctrl+F opens the find bar without moving a control, F3 and Shift+F3 select
// the next and previous match and wrap with a note, Esc gives the focus back to the box.
#include <QCheckBox>
#include <QtTest>

#include "Unit1.h"

class TestFind : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    std::vector<std::u16string> lines(300, u"32bits - C:\\x86\\other.dll - 1 bytes");
    lines[10] = u"64bits - C:\\Java\\bin\\java.exe - 2 bytes";
    lines[250] = u"64bits - C:\\JAVA\\jvm.dll - 3 bytes";
    form_->Box().SetLines(lines);
    form_->RichEdit1->setFocus();
    QTRY_VERIFY(form_->RichEdit1->hasFocus());
  }
  void cleanup() { form_.reset(); }

  void ctrlFOpensTheBarAndF3FindsAndWraps() {
    TRichEditView* box = form_->RichEdit1;
    const QRect boxPlace = box->geometry();
    auto* bar = form_->findChild<TFindBar*>(QStringLiteral("findBar"));
    QVERIFY(bar != nullptr);
    QVERIFY(!bar->isVisible());

    QTest::keyClick(box, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    auto* text = bar->findChild<QLineEdit*>(QStringLiteral("findText"));
    QTRY_VERIFY(text->hasFocus());
    QCOMPARE(box->geometry(), boxPlace);  // the bar takes no room from the window
    QVERIFY(bar->geometry().top() >= box->viewport()->geometry().bottom());

    QTest::keyClicks(text, QStringLiteral("java"));
    QTest::keyClick(text, Qt::Key_F3);
    auto selection = [this] {
      const quillon::LineDocument& d = form_->Box();
      return std::make_pair(d.SelectionStart(), d.SelectionEnd());
    };
    using P = quillon::TextPosition;
    QCOMPARE(selection(), std::make_pair(P{10, 12}, P{10, 16}));
    QVERIFY(bar->note().isEmpty());

    // Esc closes the bar; F3 in the box goes on with the same text, scrolling to the match.
    QTest::keyClick(text, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_F3);
    QCOMPARE(selection(), std::make_pair(P{10, 21}, P{10, 25}));
    QTest::keyClick(box, Qt::Key_F3);
    QCOMPARE(selection(), std::make_pair(P{250, 12}, P{250, 16}));
    QVERIFY(box->firstVisibleLine() <= 250 && box->firstVisibleLine() > 200);
    QTest::keyClick(box, Qt::Key_F3);  // past the end: from the top again
    QCOMPARE(selection(), std::make_pair(P{10, 12}, P{10, 16}));
    QVERIFY(bar->note().contains(QStringLiteral("continued from the top")));
    QTest::keyClick(box, Qt::Key_F3, Qt::ShiftModifier);  // and back past the start
    QCOMPARE(selection(), std::make_pair(P{250, 12}, P{250, 16}));
    QVERIFY(bar->note().contains(QStringLiteral("continued from the bottom")));

    // Match case, and a text that is not there.
    QTest::keyClick(box, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(text->hasFocus());
    QCOMPARE(text->text(), QStringLiteral("JAVA"));  // the selection, when within a line
    bar->findChild<QCheckBox*>(QStringLiteral("findMatchCase"))->setChecked(true);
    QTest::keyClicks(text, QStringLiteral("Java"));  // replaces it: it was selected
    QCOMPARE(text->text(), QStringLiteral("Java"));
    QTest::keyClick(text, Qt::Key_Return);
    QCOMPARE(selection(), std::make_pair(P{10, 12}, P{10, 16}));
    QTest::keyClick(text, Qt::Key_Return);  // "java" and "JAVA" are passed over
    QCOMPARE(selection(), std::make_pair(P{10, 12}, P{10, 16}));
    QVERIFY(bar->note().contains(QStringLiteral("continued from the top")));
    text->clear();
    QTest::keyClicks(text, QStringLiteral("python"));
    QTest::keyClick(text, Qt::Key_Return);
    QCOMPARE(bar->note(), QStringLiteral("Cannot find \"python\""));
    QCOMPARE(selection(), std::make_pair(P{10, 12}, P{10, 16}));
    QVERIFY(!form_->Box().CanUndo());  // no key reached the box as typing
  }

  // A search longer than a slice goes on from the event loop; the box can be used meanwhile.
  void aLongSearchGoesOnFromTheEventLoop() {
    std::vector<std::u16string> many(200000, u"64bits - /usr/lib/x86_64-linux-gnu/libc.so.dll");
    many.push_back(u"64bits - /opt/needle.exe");
    form_->Box().SetLines(many);
    QTest::keyClick(form_->RichEdit1, Qt::Key_F, Qt::ControlModifier);
    auto* text = form_->findChild<QLineEdit*>(QStringLiteral("findText"));
    QTest::keyClicks(text, QStringLiteral("NEEDLE"));
    QTest::keyClick(text, Qt::Key_Return);
    const quillon::LineDocument& d = form_->Box();
    QCOMPARE(d.SelectionStart(), (quillon::TextPosition{0, 0}));  // more than one slice reads
    QTRY_COMPARE(d.SelectionStart(), (quillon::TextPosition{200000, 14}));
    QCOMPARE(d.SelectionEnd(), (quillon::TextPosition{200000, 20}));
  }

 private:
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestFind)
#include "test_find.moc"
