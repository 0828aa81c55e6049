#include "Unit1.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include "branding.h"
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
  RichEdit1->addMenuEntries = [this](QMenu& menu) {
    menu.addAction(QStringLiteral("&Find...\tCtrl+F"), findBar_, &TFindBar::open);
  };
  connect(btnScanForJavaFiles, &QPushButton::clicked, this, &TForm1::btnScanForJavaFilesClick);
  connect(btnAbort, &QPushButton::clicked, this, &TForm1::btnAbortClick);

  Edit1->setFocus();
  FormCreate(this);
}

TForm1::~TForm1() {
  presenter_->Shutdown();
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
}

void TForm1::ShowError(const std::u16string& text) {
  QMessageBox::critical(this, QString::fromStdU16String(quillon::branding::kProduct),
                        QString::fromStdU16String(text));
}
