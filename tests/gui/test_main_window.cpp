// The main window as the user meets it before any scan.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QtTest>

#include "Unit1.h"
#include "app/help_text.h"

// Drives a freshly shown window and checks its layout, help text, focus order and how its box
// answers keys, mouse, clipboard, undo and accessibility calls. init() builds and shows a window
// before every test and every data row, and cleanup() destroys it, so edits made by one test never
// reach the next. Input goes in as Qt events on the widgets or as direct calls on the document
// behind Box(), and the results are read back from either side. The clipboard outlives the window,
// so a test must fill it before reading it.
class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    // Visibility and geometry are reliable only once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  // Destroying the window here, not by the next assignment in init(), keeps two windows from
  // existing at once.
  void cleanup() { form_.reset(); }

  void windowItself() {
    QCOMPARE(form_->windowTitle(),
             QStringLiteral("Quillon - Scan DLL's and EXE files to determine if they are "
                            "32bit or 64bit versions"));
    QCOMPARE(form_->size(), QSize(784, 441));
    QCOMPARE(form_->font().pointSize(), 9);
    // On a list, startsWith compares the whole first entry, so "Segoe UI" must be the first choice
    // and fallbacks may follow it.
    QVERIFY(form_->font().families().startsWith(QStringLiteral("Segoe UI")));
    // focusWidget() names the child that has or would get the focus, so this holds even when the
    // window is not the active one.
    QCOMPARE(form_->focusWidget(), form_->Edit1);
  }

  void controls_data() {
    // This column is the object name that findChild looks up; the row's own name only labels the
    // test output and may differ, as "Scan" does from btnScanForJavaFiles.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");  // a zero width or height is not checked
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 784, 120) << QString() << true << true;
    QTest::newRow("label1") << "label1" << QRect(8, 16, 0, 15)
                            << "Scan for jvm.dll and java.exe files under the following path:"
                            << true << true;
    QTest::newRow("Edit1") << "Edit1" << QRect(8, 37, 601, 23) << TForm1::DefaultStartPath() << true
                           << true;
    QTest::newRow("Label2") << "Label2" << QRect(8, 70, 0, 15)
                            << "Scan for (file masks separated by ; e.g. *.dll;*.exe )" << true
                            << true;
    // Both sizes are zero, so only the position (454, 68) is held.
    QTest::newRow("lbStatus") << "lbStatus" << QRect(454, 68, 0, 0) << QString() << true << true;
    QTest::newRow("edMasks") << "edMasks" << QRect(8, 91, 601, 23) << "jvm.dll;java.exe" << true
                             << true;
    QTest::newRow("Scan") << "btnScanForJavaFiles" << QRect(620, 89, 75, 25) << "Scan" << true
                          << true;
    // A hidden button still has its geometry and enabled state, so all of these can be checked
    // before it is ever shown.
    QTest::newRow("Abort") << "btnAbort" << QRect(701, 89, 75, 25) << "Abort" << false << true;
    QTest::newRow("indicator") << "ActivityIndicator1" << QRect(720, 16, 48, 48) << QString()
                               << true << true;
    // The box starts where the panel ends and fills the rest: 120 + 321 = 441, the window's
    // height.
    QTest::newRow("RichEdit1") << "RichEdit1" << QRect(0, 120, 784, 321) << QString() << true
                               << true;
  }
  // Runs once per row. The text column is compared only for labels, line edits and push buttons;
  // for other widgets it is ignored.
  void controls() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    auto* w = form_->findChild<QWidget*>(name);
    // QVERIFY2 returns from the test on failure, so a missing control is reported by name instead
    // of being dereferenced.
    QVERIFY2(w != nullptr, qPrintable(name));
    QCOMPARE(w->pos(), place.topLeft());
    if (place.width() > 0) QCOMPARE(w->width(), place.width());
    if (place.height() > 0) QCOMPARE(w->height(), place.height());
    QCOMPARE(w->isVisible(), visible);
    QCOMPARE(w->isEnabled(), enabled);
    if (auto* label = qobject_cast<QLabel*>(w)) QCOMPARE(label->text(), text);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) QCOMPARE(edit->text(), text);
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      QCOMPARE(button->text(), text);
      QVERIFY(!button->isDefault());
      QVERIFY(button->toolTip().isEmpty());  // hints are never shown
    }
  }

  void indicatorIsStillAndNeverFocused() {
    QCOMPARE(form_->ActivityIndicator1->Animate(), false);
    QCOMPARE(form_->ActivityIndicator1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form_->Panel1->focusPolicy(), Qt::NoFocus);
  }

  void helpText() {
    const QStringList lines = form_->RichEdit1->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(form_->Box().Count(), 36);
    // These numbers count from 1, hence lines[i - 1] below: 10 is the empty line just before "How
    // to use it?", which is lines[10].
    const QList<int> empty = {1, 3, 10, 16, 23, 27, 32, 34, 36};
    for (int i = 1; i <= 36; ++i)
      QVERIFY2(lines[i - 1].isEmpty() == empty.contains(i), qPrintable(QString::number(i)));
    const auto expected = quillon::HelpTextLines();
    QCOMPARE(lines.mid(0, 36), [&] {
      QStringList l;
      for (const auto& s : expected) l << QString::fromStdU16String(s);
      return l;
    }());
    QCOMPARE(lines[10], QStringLiteral("How to use it?"));
    QVERIFY(lines[34].startsWith(
        QStringLiteral("In case you have any comments or feedback, let us know at: ")));
    QCOMPARE(form_->RichEdit1->verticalScrollBar()->value(), 0);  // its beginning shows
    QVERIFY(!form_->RichEdit1->isReadOnly());
    // No wrapping: a line wider than the box stays one line, and the box scrolls sideways.
    QCOMPARE(form_->RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form_->RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The range is taken before the wide line is added, so the check below measures growth: 400
    // W's must add more than 1000 to it.
    const int sideways = form_->RichEdit1->horizontalScrollBar()->maximum();
    form_->Box().AddLines({std::u16string(400, u'W')});
    QCOMPARE(form_->Box().Count(), 37);
    QVERIFY(form_->RichEdit1->horizontalScrollBar()->maximum() > sideways + 1000);
    QCOMPARE(form_->RichEdit1->verticalScrollBar()->value(), 0);  // an add does not scroll
  }

  // Checks the order twice, first by walking Qt's focus chain and then by pressing real keys in
  // the box.
  void tabOrder() {
    // Abort takes part only while visible.
    auto chain = [&] {
      // The focus chain is a ring that also holds widgets Tab skips, so the walk filters them. The
      // do-while tests Edit1 itself before comparing with it; a plain while would stop at once
      // with an empty list.
      QList<QWidget*> order;
      QWidget* w = form_->Edit1;
      do {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) order << w;
        w = w->nextInFocusChain();
      } while (w != form_->Edit1);
      return order;
    };
    QCOMPARE(chain(), (QList<QWidget*>{form_->Edit1, form_->btnScanForJavaFiles, form_->edMasks,
                                       form_->RichEdit1}));
    // Shown directly, without a scan, so that visibility alone changes the chain: Abort now comes
    // between Scan and the masks.
    form_->btnAbort->show();
    QCOMPARE(chain(), (QList<QWidget*>{form_->Edit1, form_->btnScanForJavaFiles, form_->btnAbort,
                                       form_->edMasks, form_->RichEdit1}));
    QVERIFY(form_->RichEdit1->tabChangesFocus());
    // Tab and Shift+Tab leave the box and put nothing into it.
    const QString text = form_->RichEdit1->toPlainText();
    form_->RichEdit1->setFocus();
    // The box is last in the order, so Tab wraps round to Edit1.
    QTest::keyClick(form_->RichEdit1, Qt::Key_Tab);
    QCOMPARE(form_->focusWidget(), form_->Edit1);
    // The Tab above moved the focus away, so it has to be put back before the other direction is
    // tried.
    form_->RichEdit1->setFocus();
    QTest::keyClick(form_->RichEdit1, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(form_->focusWidget(), form_->edMasks);
    QCOMPARE(form_->RichEdit1->toPlainText(), text);
  }

  void typingSelectingCopyAndPaste() {
    auto* box = form_->RichEdit1;
    auto& document = form_->Box();
    // Reads the document anew at each call, so one lambda serves before and after every edit.
    const auto boxLines = [&] {
      QStringList lines;
      for (const auto& line : document.Lines()) lines << QString::fromStdU16String(line);
      return lines;
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    box->setFocus();
    // The box starts with the help text; it is emptied by keys, and an empty document counts 0
    // lines, not 1.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QCOMPARE(document.Count(), 0);

    QTest::keyClicks(box, QStringLiteral("alpha beta"));
    // The line break ends the line without adding another to the count: boxLines() below still
    // gives one line. Up and End then put the caret at column 10, and Ctrl+Shift+Left selects back
    // to column 6, which is "beta".
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("beta"));
    QCOMPARE(boxLines(), QStringList{"alpha beta"});

    clipboard->setText(QStringLiteral("one\ntwo\n"));
    // The end of the text lies after the line break, so "one" starts a line of its own. The pasted
    // text's last break closes "two" and gives no empty fourth line.
    QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(boxLines(), (QStringList{"alpha beta", "one", "two"}));

    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("alpha beta\none\ntwo\n"));
    QCOMPARE(document.Count(), 0);

    // Lines added by the program leave the view where it is; the user's keys bring the caret
    // into view, a line break at the very end too.
    document.AddLines(std::vector<std::u16string>(100, u"line"));
    // The scroll bar counts in lines, which is why the first visible line can be compared with its
    // maximum below.
    QCOMPARE(box->firstVisibleLine(), 0);
    QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(document.Count(), 101);
    QVERIFY(box->firstVisibleLine() > 0);
    QCOMPARE(box->firstVisibleLine(), box->verticalScrollBar()->maximum());
  }

  // Dragging across part of a right-to-left name selects the letters between the two points
  // as the layout places them, so what is highlighted is what is copied.
  void rightToLeftSelectionIsWhatLiesBetweenThePoints() {
    auto* box = form_->RichEdit1;
    auto& document = form_->Box();
    const std::u16string line = u"64bits - /x/\u05E1\u05E4\u05E8\u05D9\u05D9\u05D4.dll - 512 bytes";
    document.SetLines({line});
    // "64bits - /x/" is 12 characters, so the Hebrew run starts at column 12. The drag goes from
    // column 13 to column 16 and must select the three letters in columns 13 to 15.
    const std::int64_t hebrew = static_cast<std::int64_t>(line.find(u'\u05E1'));
    const QPoint from = box->cursorRect({0, hebrew + 1}).center();
    const QPoint to = box->cursorRect({0, hebrew + 4}).center();
    // Without this the drag could pass on a layout that runs left to right and would prove
    // nothing.
    QVERIFY2(from.x() > to.x(), "a right-to-left run goes right to left");
    // Mouse events go to the viewport, whose coordinates cursorRect() uses.
    QTest::mousePress(box->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(box->viewport(), to);
    QTest::mouseRelease(box->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(QString::fromStdU16String(document.SelectedText(quillon::LineBreak::Lf)),
             QString::fromStdU16String(line.substr(static_cast<std::size_t>(hebrew + 1), 3)));
    // Every letter of the line lies between the points exactly when it is selected.
    const int left = std::min(from.x(), to.x());
    const int right = std::max(from.x(), to.x());
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(line.size()); ++k) {
      const int a = box->cursorRect({0, k}).x();
      const int b = box->cursorRect({0, k + 1}).x();
      // In the right-to-left run the caret after a letter is left of the one before it, so the
      // edges are ordered by min and max. The bounds are inclusive because the outermost selected
      // letters end exactly at the two points.
      const bool between = std::min(a, b) >= left && std::max(a, b) <= right;
      const bool selected = k >= hebrew + 1 && k < hebrew + 4;
      QVERIFY2(between == selected, qPrintable(QStringLiteral("column %1").arg(k)));
    }
  }

  // Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z and the context menu's entries, on the user's own edits.
  void undoAndRedo() {
    auto* box = form_->RichEdit1;
    auto& document = form_->Box();
    const auto text = [&] {
      return QString::fromStdU16String(document.Text(quillon::LineBreak::Lf));
    };
    document.Clear();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("one two"));
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    // Typing is undone by words: "one two" makes two steps, "one " and "two", so it takes two
    // undos to reach the empty text.
    QCOMPARE(text(), QStringLiteral("one "));
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), QString());
    QTest::keyClick(box, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("one "));
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(text(), QStringLiteral("one two"));
    // The deleted word is a single step, so one undo brings all of "two" back.
    QTest::keyClick(box, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("one "));
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("one two"));
    // A scan's lines are not an edit: nothing to undo after them.
    document.AddLines({u"64bits - /x/a.dll"});
    // The typed "one two" must survive too: after lines are added, an undo may not reach back to
    // the edits before them. The added line also starts on its own line though "one two" had no
    // break.
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("one two\n64bits - /x/a.dll\n"));
  }

  // What a screen reader reads is the document, by character, word and line, and its edits
  // reach the document.
  void accessibleTextIsTheDocuments() {
    auto* box = form_->RichEdit1;
    auto& document = form_->Box();
    document.SetLines({u"64bits - /x/a.dll", u"32bits - /y/\U0001F680.dll"});
    // A local variable despite the underscore; box is the widget, box_ its accessible interface.
    QAccessibleInterface* box_ = QAccessible::queryAccessibleInterface(box);
    QVERIFY(box_ != nullptr);
    QCOMPARE(box_->role(), QAccessible::EditableText);
    QVERIFY(box_->state().multiLine);
    QAccessibleTextInterface* text = box_->textInterface();
    QVERIFY(text != nullptr);
    const QString whole = QString::fromStdU16String(document.Text(quillon::LineBreak::Lf));
    // Offsets count UTF-16 units over the whole text, line breaks included, as QString::size()
    // does.
    QCOMPARE(text->characterCount(), whole.size());
    QCOMPARE(text->text(0, text->characterCount()), whole);
    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(20, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("32bits - /y/\U0001F680.dll\n"));
    // The first line has 17 characters and its break makes 18, so the second starts at 18.
    QCOMPARE(start, 18);
    QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("64bits"));
    QCOMPARE(text->textAfterOffset(2, QAccessible::LineBoundary, &start, &end).left(6),
             QStringLiteral("32bits"));
    // The second line has 12 units before the emoji, 18 + 12 = 30, and its surrogate pair takes
    // offsets 30 and 31.
    QCOMPARE(text->textAtOffset(30, QAccessible::CharBoundary, &start, &end),
             QStringLiteral("\U0001F680"));  // a pair is one character
    QCOMPARE(end - start, 2);
    document.SetCaret({1, 3});
    QCOMPARE(text->cursorPosition(), 21);
    // The first 0 is the selection's index; 0 and 6 are its start and its exclusive end.
    text->setSelection(0, 0, 6);
    QCOMPARE(QString::fromStdU16String(document.SelectedText(quillon::LineBreak::Lf)),
             QStringLiteral("64bits"));
    const QRect first = text->characterRect(0);
    QVERIFY(first.width() > 0 && first.height() > 0);
    // One pixel in from the left edge keeps the point within the first character.
    QCOMPARE(text->offsetAtPoint(QPoint(first.left() + 1, first.center().y())), 0);
    box_->editableTextInterface()->replaceText(0, 6, QStringLiteral("32bits"));
    QCOMPARE(QString::fromStdU16String(std::u16string(document.Line(0))),
             QStringLiteral("32bits - /x/a.dll"));
  }

  void resizeKeepsThePanelHeight() {
    form_->resize(1000, 700);
    // The layout may follow the resize only later from the event loop, so this comparison waits.
    // The box is then compared at once, so it must be placed together with the panel: 700 - 120 =
    // 580.
    QTRY_COMPARE(form_->Panel1->geometry(), QRect(0, 0, 1000, 120));
    QCOMPARE(form_->RichEdit1->geometry(), QRect(0, 120, 1000, 580));
    QCOMPARE(form_->btnAbort->pos(), QPoint(701, 89));  // anchored top left
    // Narrower than at the start: the box shrinks to 300 - 120 = 180 while the panel keeps its
    // 120.
    form_->resize(500, 300);
    QTRY_COMPARE(form_->Panel1->geometry(), QRect(0, 0, 500, 120));
    QCOMPARE(form_->RichEdit1->geometry(), QRect(0, 120, 500, 180));
  }

 private:
  // Owns the window; the widget pointers and document references the tests take from it are valid
  // only until cleanup().
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
