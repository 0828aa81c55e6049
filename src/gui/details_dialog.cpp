/*
 * Shows the facts of the file under the results box's caret and keeps up as the caret moves. While
 * the dialog is open a timer polls the caret; when its target changes, followCaret puts up a
 * waiting message and asks the reader for the new file. The answer comes back through the event
 * loop to showFacts, which swaps the message for one field per fact. The box and the presenter are
 * only borrowed, so both must outlive the dialog.
 */
#include "details_dialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "result_view.h"

namespace {

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

// A fact's value: a line field, or a box of lines for a list (imports, signatures). Read-only,
// yet reached by Tab and read, selected and copied like any field.
QWidget* ValueField(const quillon::RecordFact& fact, QWidget* parent) {
  const QString value = Text(fact.value);
  const QString name = QString::fromLatin1(fact.name.data(), static_cast<int>(fact.name.size()));
  QWidget* field;
  // The value alone picks the kind of field: one newline anywhere in it is enough for the box.
  if (value.contains(QLatin1Char('\n'))) {
    auto* lines = new QPlainTextEdit(value, parent);
    lines->setReadOnly(true);
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    lines->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    lines->setTabChangesFocus(true);
    // Up to six lines in view; a longer list scrolls in its own box.
    const int shown = std::min<int>(static_cast<int>(value.count(QLatin1Char('\n'))) + 1, 6);
    const QMargins frame = lines->contentsMargins();
    // The text margin counts twice, above and below the lines. Three newlines give a height of
    // four lines; nine give ten, cut to six.
    lines->setFixedHeight(shown * QFontMetrics(lines->font()).lineSpacing() + frame.top() +
                          frame.bottom() +
                          static_cast<int>(2 * lines->document()->documentMargin()));
    field = lines;
  } else {
    auto* line = new QLineEdit(value, parent);
    line->setReadOnly(true);
    line->setCursorPosition(0);  // the start of a long path in view
    field = line;
  }
  field->setObjectName(QStringLiteral("fact_") + name);
  field->setAccessibleName(name);
  return field;
}

}  // namespace

TDetailsDialog::TDetailsDialog(TRichEditView& box, const quillon::ScanPresenter& presenter,
                               QWidget* parent)
    : QDialog(parent), box_(box), presenter_(presenter) {
  setObjectName(QStringLiteral("detailsDialog"));
  setWindowTitle(Text(quillon::DetailsTitle(nullptr)));
  setModal(false);
  // A dialog is a window of its own, and Qt does not pass a parent's font on to windows by
  // default.
  if (parent != nullptr) setFont(parent->font());

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("detailsMessage"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  copy_ = buttons->addButton(tr("&Copy"), QDialogButtonBox::ActionRole);
  copy_->setObjectName(QStringLiteral("detailsCopy"));
  connect(copy_, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(factsText()); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addWidget(scroll_, 1);
  layout->addWidget(buttons);
  resize(640, 600);

  reader_ = std::make_unique<quillon::DetailsReader>(
      [this](std::function<void()> step) {
        // The dialog is the context: a delivery still queued when it is gone never runs.
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
      },
      [this](quillon::FileDetails details) { showFacts(std::move(details)); });
  // The caret is polled, so one that leaves a file and is back within 150 ms causes no new read.
  caretTimer_.setInterval(150);
  connect(&caretTimer_, &QTimer::timeout, this, &TDetailsDialog::followCaret);
}

// Ends the reader first, while the widgets its delivery writes to still exist.
TDetailsDialog::~TDetailsDialog() { reader_.reset(); }

void TDetailsDialog::openAtCaret() {
  // Read again: the file may have changed since it was last shown.
  target_.reset();
  // No target together with a false flag matches neither case of followCaret's early return, so
  // the call below acts whether or not the caret is on a file.
  showsNoFile_ = false;
  followCaret();
  caretTimer_.start();
  show();
  raise();
  activateWindow();
}

// target_ stays set although its read is cancelled; openAtCaret clears it, so reopening on the
// same file starts a new read.
void TDetailsDialog::hideEvent(QHideEvent* event) {
  caretTimer_.stop();
  reader_->Cancel();
  QDialog::hideEvent(event);
}

void TDetailsDialog::followCaret() {
  const quillon::LineDocument& document = box_.document();
  auto target = quillon::DetailsTargetOf(presenter_, document, document.Caret().line);
  // Nothing to do when the caret's file is already the target, or when there is none and the
  // dialog already says so. Without this every tick would rebuild the fields and lose the user's
  // selection and scroll position.
  if (target ? target == target_ : showsNoFile_) return;
  showsNoFile_ = !target;
  if (!target) {
    // Forgotten so that returning to the same file counts as a change; otherwise the message would
    // stay.
    target_.reset();
    reader_->Cancel();
    setWindowTitle(Text(quillon::DetailsTitle(nullptr)));
    showMessage(quillon::NoFileText());
    return;
  }
  target_ = std::move(target);
  setWindowTitle(Text(quillon::DetailsTitle(&*target_)));
  showMessage(quillon::ReadingText());
  reader_->Request(*target_);
}

void TDetailsDialog::clearFields() {
  facts_.clear();
  copy_->setEnabled(false);
  if (fields_ != nullptr) {
    // Taken out first, so a screen reader never reads a field that is being deleted.
    scroll_->takeWidget();
    // takeWidget hands ownership back, so the fields must be deleted here. The null pointer lets
    // showFacts call this again after showMessage already has.
    fields_->deleteLater();
    fields_ = nullptr;
  }
}

void TDetailsDialog::showMessage(const std::u16string& text) {
  clearFields();
  message_->setText(Text(text));
  message_->show();
}

void TDetailsDialog::showFacts(quillon::FileDetails details) {
  clearFields();
  message_->hide();
  message_->clear();
  fields_ = new QWidget;
  fields_->setObjectName(QStringLiteral("detailsFields"));
  auto* form = new QFormLayout(fields_);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
  QWidget* previous = nullptr;
  for (const quillon::RecordFact& fact : details.facts) {
    QWidget* field = ValueField(fact, fields_);
    auto* label = new QLabel(
        QString::fromLatin1(fact.name.data(), static_cast<int>(fact.name.size())), fields_);
    label->setBuddy(field);  // the field's accessible name and its label go together
    form->addRow(label, field);
    // Tab follows the order of the facts: with three, first to second to third, then Copy.
    if (previous != nullptr) setTabOrder(previous, field);
    previous = field;
  }
  scroll_->setWidget(fields_);
  // Must follow setWidget: until then the fields are in a window of their own, and Qt orders only
  // widgets that share one.
  if (previous != nullptr) setTabOrder(previous, copy_);
  // Moved only now, since the loop above reads them; Copy makes its text from facts_, not from the
  // fields.
  facts_ = std::move(details.facts);
  copy_->setEnabled(!facts_.empty());
}

QString TDetailsDialog::factsText() const { return Text(quillon::RecordFactsText(facts_, u"\n")); }
