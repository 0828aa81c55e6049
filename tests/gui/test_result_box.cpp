// The result box across scans and lines: its measures, the caret's vertical moves and what
// screen readers are told of it and of the fields.
#include <QAccessible>
#include <QScrollBar>
#include <QtTest>
#include <cstdlib>

#include "Unit1.h"

using quillon::TextPosition;

class TestResultBox : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  // A new scan empties the box: the horizontal range and the line height are a new box's
  // again, not those of the widest and tallest lines of the scan before.
  void measuresFollowTheCurrentText() {
    auto* box = form_->RichEdit1;
    auto& document = form_->Box();
    document.Clear();
    const int fontHeight = box->cursorRect({0, 0}).height();
    // Thai with marks above and below (the Loma font, which setup.sh installs): taller than
    // the box's font.
    document.SetLines({std::u16string(2000, u'W'), u"\u0E0E\u0E38\u0E48\u0E1B\u0E39\u0E49"});
    box->viewport()->repaint();  // the lines painted: the tall one is measured
    box->viewport()->repaint();
    QVERIFY(box->horizontalScrollBar()->maximum() > 10'000);
    QVERIFY2(box->cursorRect({0, 0}).height() > fontHeight, "the Thai line makes lines taller");

    document.Clear();
    document.AddLines({u"64bits - /x/a.dll"});
    box->viewport()->repaint();
    QCOMPARE(box->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(box->cursorRect({0, 0}).height(), fontHeight);
  }

  // Up, Down, PgUp and PgDn keep the caret's x on the screen, as a stock box does, not its
  // column: "WWWWWWWW" is far wider than as many i's.
  void verticalMovesKeepTheCaretsX() {
    auto* box = form_->RichEdit1;
    auto& document = form_->Box();
    const std::u16string narrow(60, u'i');
    document.SetLines({u"WWWWWWWW", narrow, u"WWWWWWWW"});
    box->setFocus();
    document.SetCaret({0, 4});
    const int x = box->cursorRect({0, 4}).x();
    int nearest = 0;
    for (int k = 0; k <= static_cast<int>(narrow.size()); ++k)
      if (std::abs(box->cursorRect({1, k}).x() - x) <
          std::abs(box->cursorRect({1, nearest}).x() - x))
        nearest = k;
    QVERIFY2(nearest > 8, "an i is narrower than a W");

    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(document.Caret(), (TextPosition{1, nearest}));
    QTest::keyClick(box, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(document.Caret(), (TextPosition{2, 4}));
    QCOMPARE(document.Anchor(), (TextPosition{1, nearest}));
    QTest::keyClick(box, Qt::Key_PageUp);  // a page up from the third line: the first
    QCOMPARE(document.Caret(), (TextPosition{0, 4}));
    QTest::keyClick(box, Qt::Key_Right);  // a new run from column 5
    QTest::keyClick(box, Qt::Key_Down);
    QVERIFY(document.Caret().column > nearest);
    QTest::keyClick(box, Qt::Key_Up);
    QCOMPARE(document.Caret(), (TextPosition{0, 5}));
  }

  // Screen readers name the fields by their labels (which stay as they are) and the box as
  // the Windows window does.
  void accessibleNames() {
    const auto name = [](QWidget* widget) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
    };
    QCOMPARE(name(form_->Edit1), form_->label1->text());
    QCOMPARE(name(form_->edMasks), form_->Label2->text());
    QCOMPARE(name(form_->RichEdit1), QStringLiteral("Results"));
  }

 private:
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestResultBox)
#include "test_result_box.moc"
