// The main window. It builds the controls, implements the presenter's view and forwards the
// two clicks; what the window does lives in quillon::ScanPresenter.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "activity_indicator.h"
#include "text/line_document.h"
#include "app/presenter.h"
#include "find_bar.h"
#include "result_view.h"

class QMenu;
class TDetailsDialog;

class TForm1 : public QWidget, public quillon::ScanView {
  Q_OBJECT

 public:
  // makeTask is for tests that need a scan they control; the default scans the file system.
  explicit TForm1(QWidget* parent = nullptr, quillon::ScanPresenter::TaskFactory makeTask = {});
  ~TForm1() override;

  // The controls, named as the window's users and tests know them.
  QFrame* Panel1;
  QLineEdit* Edit1;
  QPushButton* btnScanForJavaFiles;
  TRichEditView* RichEdit1;
  QLabel* label1;
  QPushButton* btnAbort;
  QLineEdit* edMasks;
  QLabel* Label2;
  QLabel* lbStatus;
  TActivityIndicator* ActivityIndicator1;
  // Beside the described controls: the count of files found while a scan runs.
  QLabel* filesFound;

  quillon::ScanPresenter& presenter() { return *presenter_; }
  quillon::LineDocument& Box() override { return document_; }

  static QString DefaultStartPath();

 public slots:
  void FormCreate(QObject* sender);
  void btnScanForJavaFilesClick();
  void btnAbortClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::u16string PathText() const override;
  std::u16string MaskText() const override;
  void SetScanEnabled(bool enabled) override;
  void SetPathEnabled(bool enabled) override;
  void SetAbortVisible(bool visible) override;
  void SetStatusText(const std::u16string& text) override;
  void SetIndicator(bool animate, int frameDelayMs) override;
  void ShowError(const std::u16string& text) override;

  void addBoxMenuEntries(QMenu& menu);
  void showGaps();
  bool caretOnFile() const;
  void showDetails();
  void refreshFilesFound();

  // RichEdit1's lines; declared before the presenter, which works on them.
  quillon::LineDocument document_;
  std::unique_ptr<quillon::ScanPresenter> presenter_;
  QTimer progressTimer_;
  TFindBar* findBar_ = nullptr;              // a child of RichEdit1
  TDetailsDialog* detailsDialog_ = nullptr;  // made on first use, deleted before the box
  QPointer<QDialog> gapsDialog_;             // one at a time; it deletes itself when closed
};

// The single main window, created at start-up.
extern TForm1* Form1;
