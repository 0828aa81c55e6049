/*
 * Drives a text search over the box's document and shows its outcome as a selection and a note.
 * Buttons, shortcuts and Enter lead to find(), which copies text, case and direction into request_
 * and starts finder_. runSlice() then carries the search on, starting slices_ again after each
 * unfinished slice, until there is a result. open() and close() keep the bar's visibility and the
 * view's bottom margin in step, and place() puts the bar into the strip the margin frees.
 */
#include "find_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <chrono>

#include "result_view.h"

namespace {

// The widget owns the shortcut and is also the connection's context object, so the action is
// dropped with the widget.
void OnKey(QWidget* on, const QKeySequence& key, Qt::ShortcutContext context,
           std::function<void()> action) {
  auto* shortcut = new QShortcut(key, on);
  shortcut->setContext(context);
  QObject::connect(shortcut, &QShortcut::activated, on, std::move(action));
}

}  // namespace

TFindBar::TFindBar(TRichEditView& view) : QFrame(&view), view_(view), textArea_(view.viewport()) {
  setObjectName(QStringLiteral("findBar"));
  setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  text_ = new QLineEdit(this);
  text_->setObjectName(QStringLiteral("findText"));
  text_->setAccessibleName(QStringLiteral("Find what"));
  text_->setPlaceholderText(QStringLiteral("Find"));
  text_->setClearButtonEnabled(true);
  previous_ = new QPushButton(QStringLiteral("Previous"), this);
  previous_->setObjectName(QStringLiteral("findPrevious"));
  next_ = new QPushButton(QStringLiteral("Next"), this);
  next_->setObjectName(QStringLiteral("findNext"));
  matchCase_ = new QCheckBox(QStringLiteral("Match case"), this);
  matchCase_->setObjectName(QStringLiteral("findMatchCase"));
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("findNote"));
  note_->setTextFormat(Qt::PlainText);
  auto* closeButton = new QToolButton(this);
  closeButton->setText(QStringLiteral("\u2715"));
  closeButton->setAccessibleName(QStringLiteral("Close"));
  closeButton->setAutoRaise(true);
  // Tab still reaches these buttons, but a click leaves the focus where it is, so typing can go on
  // in the text field.
  for (QWidget* w : std::initializer_list<QWidget*>{previous_, next_, closeButton})
    w->setFocusPolicy(Qt::TabFocus);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  row->addWidget(text_, 0);
  text_->setMinimumWidth(180);
  row->addWidget(previous_);
  row->addWidget(next_);
  row->addWidget(matchCase_);
  row->addWidget(note_, 1);
  row->addWidget(closeButton);

  connect(next_, &QPushButton::clicked, this, &TFindBar::findNext);
  connect(previous_, &QPushButton::clicked, this, &TFindBar::findPrevious);
  connect(closeButton, &QToolButton::clicked, this, &TFindBar::close);
  connect(text_, &QLineEdit::returnPressed, this, &TFindBar::findNext);
  // A new text or case starts anew: the old note no longer says anything about it.
  connect(text_, &QLineEdit::textEdited, this, [this] { note_->clear(); });
  connect(matchCase_, &QCheckBox::toggled, this, [this] { note_->clear(); });

  // Keys while the box has the focus, and while the bar has it.
  OnKey(&view_, QKeySequence::Find, Qt::WidgetShortcut, [this] { open(); });
  OnKey(&view_, Qt::Key_F3, Qt::WidgetShortcut, [this] { findNext(); });
  OnKey(&view_, Qt::SHIFT | Qt::Key_F3, Qt::WidgetShortcut, [this] { findPrevious(); });
  // The bar is a child of the box, so the box's shortcuts are limited to the box itself. If they
  // covered its children too, F3 in the bar would match two shortcuts, and Qt reports that as
  // ambiguous instead of activating either.
  OnKey(this, QKeySequence::Find, Qt::WidgetWithChildrenShortcut, [this] { open(); });
  OnKey(this, Qt::Key_F3, Qt::WidgetWithChildrenShortcut, [this] { findNext(); });
  OnKey(this, Qt::SHIFT | Qt::Key_F3, Qt::WidgetWithChildrenShortcut, [this] { findPrevious(); });
  // The shortcut takes the key before the line edit does; otherwise returnPressed would search
  // forwards. Return is the main key, Enter the keypad's.
  OnKey(this, Qt::SHIFT | Qt::Key_Return, Qt::WidgetWithChildrenShortcut,
        [this] { findPrevious(); });
  OnKey(this, Qt::SHIFT | Qt::Key_Enter, Qt::WidgetWithChildrenShortcut,
        [this] { findPrevious(); });
  OnKey(this, Qt::Key_Escape, Qt::WidgetWithChildrenShortcut, [this] { close(); });

  // Single-shot, so only runSlice() decides whether another slice follows, and a finished search
  // leaves no timer running.
  slices_.setSingleShot(true);
  slices_.setInterval(0);
  connect(&slices_, &QTimer::timeout, this, &TFindBar::runSlice);
  textArea_->installEventFilter(this);
  hide();
}

QString TFindBar::note() const { return note_->text(); }

void TFindBar::open() {
  // A selection within one line is what the user most likely wants to find.
  const quillon::LineDocument& document = view_.document();
  if (document.HasSelection() && document.SelectionStart().line == document.SelectionEnd().line &&
      document.SelectionEnd().column - document.SelectionStart().column <= 200)
    text_->setText(QString::fromStdU16String(document.SelectedText(quillon::LineBreak::Lf)));
  // An open bar only gets the new text and the focus. The margin is set before place(), which
  // reads the text area's geometry; eventFilter() skips resizes while the bar is hidden, hence the
  // direct call.
  if (isHidden()) {
    view_.setBottomMargin(sizeHint().height());
    show();
    place();
  }
  text_->setFocus(Qt::ShortcutFocusReason);
  text_->selectAll();
}

void TFindBar::close() {
  slices_.stop();
  finder_.Cancel();
  // Read before hide(), which moves the focus out of the bar. Closing the bar while the focus is
  // elsewhere leaves it there.
  const bool hadFocus = isAncestorOf(QApplication::focusWidget());
  hide();
  view_.setBottomMargin(0);
  if (hadFocus) view_.setFocus(Qt::ShortcutFocusReason);
}

void TFindBar::find(bool backward) {
  if (text_->text().isEmpty()) return open();
  request_ = {text_->text().toStdU16String(), matchCase_->isChecked(), backward};
  note_->clear();
  // A slice still pending from an earlier search must not run on top of the new one.
  slices_.stop();
  finder_.Start(view_.document(), request_);
  runSlice();  // a small box answers at once
}

void TFindBar::runSlice() {
  using Clock = std::chrono::steady_clock;
  const quillon::FindResult result =
      finder_.Continue(view_.document(), quillon::TextFinder::kSliceUnits,
                       Clock::now() + quillon::TextFinder::kSliceTime);
  if (result.state == quillon::FindState::Searching) {
    slices_.start();
    return;
  }
  if (result.state == quillon::FindState::Found) {
    quillon::TextFinder::Select(view_.document(), result);
    view_.refreshAfterEdit();  // scrolled to and shown as the user's selection
  }
  // A match and a miss both end here. The note is built from request_, not from the field, which
  // may have been edited between slices.
  note_->setText(QString::fromStdU16String(quillon::FindNote(request_, result)));
}

void TFindBar::place() {
  // The viewport and the bar share a parent, so the geometry needs no mapping. QRect::bottom() is
  // top + height - 1: with top 1 and height 300 it is 300, and the bar starts at 301.
  const QRect text = textArea_->geometry();
  setGeometry(text.left(), text.bottom() + 1, text.width(), sizeHint().height());
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == textArea_ && !isHidden() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    place();
  return QFrame::eventFilter(watched, event);
}

void TFindBar::keyPressEvent(QKeyEvent* event) { event->accept(); }
