// The result box's find bar: a small strip along the bottom of the box, under its text (the text
// field, Previous, Next, Match case and a note), hidden until Ctrl+F, as editors do it. Its room
// comes from the box's text area (the box keeps its place and size), so no control of the
// window moves, and a match scrolled into view never lies under it.
//
// Keys on the box: Ctrl+F opens the bar (with the box's one-line selection as its text), F3 and
// Shift+F3 find the next and previous match; in the bar the same, Enter and Shift+Enter too,
// and Esc closes it and gives the focus back to the box. The search itself is the core's
// TextFinder, run in slices from the event loop (one slice per zero-time timer tick), so the
// window keeps answering while a million lines are read.
//
// UI thread only. A child of the view, destroyed with it.
#pragma once

#include <QFrame>
#include <QTimer>

#include "text/find.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TRichEditView;

class TFindBar : public QFrame {
  Q_OBJECT

 public:
  explicit TFindBar(TRichEditView& view);

  // Shows the bar and puts the focus in its text field.
  void open();
  void close();
  // From the selection on; with no text to find the bar opens instead.
  void findNext() { find(false); }
  void findPrevious() { find(true); }

  // The note beside the buttons (a wrap, a text not found); for tests.
  QString note() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Keys the bar's controls leave (Enter after a find) stop here: the box under it would
  // take them as typing.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void find(bool backward);
  void runSlice();
  void place();  // along the bottom of the viewport

  TRichEditView& view_;
  // The box's text area, whose moves the bar follows; kept apart from view_ because its events
  // still arrive while the box is being destroyed, when view_ is no longer a scroll area.
  QWidget* const textArea_;
  QLineEdit* text_;
  QPushButton* previous_;
  QPushButton* next_;
  QCheckBox* matchCase_;
  QLabel* note_;
  quillon::TextFinder finder_;
  quillon::FindRequest request_;
  QTimer slices_;
};
