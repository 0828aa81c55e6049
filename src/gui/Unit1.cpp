#include "Unit1.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "branding.h"
#include "details_dialog.h"
#include "app/defaults.h"
#include "app/form_description.h"
#include "app/help_text.h"

TForm1* Form1 = nullptr;

namespace {

QFont WindowFont() {
  // Segoe UI where it exists; on other systems the closest sans-serif by width.
  QFont font;
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(9);
  return font;
}

QString Text(const char16_t* text) { return QString::fromUtf16(text); }

QRect Rect(const quillon::form::Place& p) { return {p.left, p.top, p.width, p.height}; }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QRect place) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(place);
  label->setFocusPolicy(Qt::NoFocus);
  // The stored size fits Segoe UI; a wider fallback font may need more room to the right.
  label->resize(std::max(place.width(), label->sizeHint().width()), place.height());
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, QRect place) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(place);
  // A focused button is pressed by Enter as well as Space; neither button is a default.
  button->setAutoDefault(true);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(place);
  edit->setMaxLength(std::numeric_limits<int>::max());  // no length limit
  return edit;
}

}  // namespace

QString TForm1::DefaultStartPath() {
  return QString::fromStdU16String(quillon::DefaultStartPath());
}

TForm1::TForm1(QWidget* parent, quillon::ScanPresenter::TaskFactory makeTask) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  namespace form = quillon::form;
  setWindowTitle(Text(form::kCaption));
  setFont(WindowFont());
  resize(form::kClientWidth, form::kClientHeight);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setFixedHeight(form::kPanelHeight);
  Panel1->setAutoFillBackground(true);

  label1 = MakeLabel(Panel1, "label1", Text(form::kLabel1Caption), Rect(form::kLabel1));
  Edit1 = MakeEdit(Panel1, "Edit1", DefaultStartPath(), Rect(form::kEdit1));
  Label2 = MakeLabel(Panel1, "Label2", Text(form::kLabel2Caption), Rect(form::kLabel2));
  lbStatus = MakeLabel(Panel1, "lbStatus", QStringLiteral("lbStatus"), Rect(form::kStatus));
  edMasks = MakeEdit(Panel1, "edMasks", QString::fromStdU16String(quillon::DefaultMasks()),
                     Rect(form::kMasks));
  btnScanForJavaFiles =
      MakeButton(Panel1, "btnScanForJavaFiles", Text(form::kScanCaption), Rect(form::kScan));
  btnScanForJavaFiles->setProperty("hint", Text(form::kScanHint));  // never shown
  btnAbort = MakeButton(Panel1, "btnAbort", Text(form::kAbortCaption), Rect(form::kAbort));
  btnAbort->hide();
  ActivityIndicator1 = new TActivityIndicator(Panel1);
  ActivityIndicator1->setObjectName(QStringLiteral("ActivityIndicator1"));
  ActivityIndicator1->move(form::kIndicator.left, form::kIndicator.top);
  filesFound = new QLabel(Panel1);
  filesFound->setObjectName(QStringLiteral("filesFound"));
  filesFound->setGeometry(Rect(form::kFilesFound));
  filesFound->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  filesFound->setFocusPolicy(Qt::NoFocus);
  filesFound->hide();

  // No wrapping, both scroll bars always shown, Tab moves the focus on, no undo (results
  // can be large): the view does all of that by itself.
  RichEdit1 = new TRichEditView(document_, this);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setFont(WindowFont());
  findBar_ = new TFindBar(*RichEdit1);  // Ctrl+F, F3 and Shift+F3 on the box

  // The panel keeps its height and follows the width; the box takes all the rest.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(RichEdit1, 1);

  // Screen readers name each field by its label, and the box as the Windows window names it.
  label1->setBuddy(Edit1);
  Label2->setBuddy(edMasks);
  RichEdit1->setAccessibleName(tr("Results"));

  setTabOrder(Edit1, btnScanForJavaFiles);
  setTabOrder(btnScanForJavaFiles, btnAbort);
  setTabOrder(btnAbort, edMasks);
  setTabOrder(edMasks, RichEdit1);

  document_.SetLines(quillon::HelpTextLines());  // the caret at the start, the top shown

  presenter_ = std::make_unique<quillon::ScanPresenter>(
      *this,
      [this](std::function<void()> step) {
        // The window is the context: a step still queued when it is gone never runs.
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
      },
      std::move(makeTask));
  RichEdit1->addMenuEntries = [this](QMenu& menu) { addBoxMenuEntries(menu); };
  connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Return), RichEdit1, nullptr, nullptr,
                        Qt::WidgetShortcut),
          &QShortcut::activated, this, &TForm1::showDetails);
  progressTimer_.setInterval(quillon::ScanPresenter::kProgressRefreshMs);
  connect(&progressTimer_, &QTimer::timeout, this, &TForm1::refreshFilesFound);
  connect(btnScanForJavaFiles, &QPushButton::clicked, this, &TForm1::btnScanForJavaFilesClick);
  connect(btnAbort, &QPushButton::clicked, this, &TForm1::btnAbortClick);

  Edit1->setFocus();
  FormCreate(this);
}

TForm1::~TForm1() {
  presenter_->Shutdown();
  delete detailsDialog_;  // it reads the box and the presenter
  detailsDialog_ = nullptr;
  // The view observes document_, a member that is gone before QWidget deletes the children.
  delete RichEdit1;
  RichEdit1 = nullptr;
}

void TForm1::FormCreate(QObject*) { lbStatus->setText(QString()); }

void TForm1::btnScanForJavaFilesClick() { presenter_->StartScan(); }

void TForm1::btnAbortClick() { presenter_->AbortScan(); }

void TForm1::closeEvent(QCloseEvent* event) {
  presenter_->Shutdown();  // cancels a running scan and waits for its worker
  event->accept();
}

std::u16string TForm1::PathText() const { return Edit1->text().toStdU16String(); }
std::u16string TForm1::MaskText() const { return edMasks->text().toStdU16String(); }
void TForm1::SetScanEnabled(bool enabled) { btnScanForJavaFiles->setEnabled(enabled); }
void TForm1::SetPathEnabled(bool enabled) { Edit1->setEnabled(enabled); }
void TForm1::SetAbortVisible(bool visible) { btnAbort->setVisible(visible); }

void TForm1::SetStatusText(const std::u16string& text) {
  lbStatus->setText(QString::fromStdU16String(text));
  lbStatus->adjustSize();  // sizes itself to its text, growing to the right
}

void TForm1::SetIndicator(bool animate, int frameDelayMs) {
  ActivityIndicator1->setFrameDelay(frameDelayMs);
  ActivityIndicator1->setAnimate(animate);
  // The indicator runs exactly while a scan does: so does the count beside it.
  if (animate) {
    refreshFilesFound();
    progressTimer_.start();
  } else {
    progressTimer_.stop();
    filesFound->hide();
  }
}

void TForm1::refreshFilesFound() {
  const auto found = presenter_->FilesFoundSoFar();
  filesFound->setText(
      QString::fromStdU16String(quillon::ScanPresenter::FilesFoundText(found.value_or(0))));
  filesFound->show();
}

// The box's own entries, after its editing ones.
void TForm1::addBoxMenuEntries(QMenu& menu) {
  menu.addAction(QStringLiteral("&Find…\tCtrl+F"), findBar_, &TFindBar::open);
  QAction* details = menu.addAction(tr("&Details…\tAlt+Enter"), this, &TForm1::showDetails);
  details->setEnabled(caretOnFile());
  QAction* gaps = menu.addAction(tr("Folders &not listed…"), this, &TForm1::showGaps);
  gaps->setEnabled(!presenter_->Scanning() && !presenter_->Gaps().empty());
  QAction* packages = menu.addAction(tr("Look inside &packages"));
  packages->setCheckable(true);
  packages->setChecked(presenter_->LookInsidePackages());
  connect(packages, &QAction::toggled, this,
          [this](bool on) { presenter_->SetLookInsidePackages(on); });
}

bool TForm1::caretOnFile() const {
  return quillon::DetailsTargetOf(*presenter_, document_, document_.Caret().line).has_value();
}

// Alt+Enter and "Details…": the caret's file, in the one dialog that then follows the caret.
void TForm1::showDetails() {
  if (!caretOnFile()) return;
  if (detailsDialog_ == nullptr) detailsDialog_ = new TDetailsDialog(*RichEdit1, *presenter_, this);
  detailsDialog_->openAtCaret();
}

// What the last scan could not read, one line each, with a way to copy it.
void TForm1::showGaps() {
  if (gapsDialog_ != nullptr) gapsDialog_->close();
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("gapsDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(tr("Folders not listed"));
  QStringList lines;
  for (const quillon::ScanGap& gap : presenter_->Gaps())
    lines << QString::fromStdU16String(quillon::GapText(gap));
  auto* summary = new QLabel(
      QString::fromStdU16String(quillon::ScanPresenter::GapsStatus(presenter_->Gaps())), dialog);
  auto* list = new QPlainTextEdit(lines.join(QLatin1Char('\n')), dialog);
  list->setObjectName(QStringLiteral("gapsList"));
  list->setReadOnly(true);
  list->setLineWrapMode(QPlainTextEdit::NoWrap);
  list->setAccessibleName(tr("Folders not listed"));
  summary->setBuddy(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QPushButton* copy = buttons->addButton(tr("&Copy"), QDialogButtonBox::ActionRole);
  connect(copy, &QPushButton::clicked, dialog,
          [text = lines.join(QLatin1Char('\n'))] { QGuiApplication::clipboard()->setText(text); });
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(summary);
  layout->addWidget(list, 1);
  layout->addWidget(buttons);
  dialog->resize(640, 320);
  gapsDialog_ = dialog;
  dialog->show();
}

void TForm1::ShowError(const std::u16string& text) {
  QMessageBox::critical(this, QString::fromStdU16String(quillon::branding::kProduct),
                        QString::fromStdU16String(text));
}
