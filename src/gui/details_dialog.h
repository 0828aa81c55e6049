// "Details - <file>": every fact of the file at the box's caret, one labelled read-only field
// each (the names JSON gives them, in its order), imports and signatures as lines, and Copy.
// Non-modal, one per window; while it is shown it follows the caret: another file's line shows
// that file's facts, a line that is no file's says so. The facts are read by the core's
// DetailsReader on its worker; this only lays out what arrives.
//
// UI thread only. The box and the presenter must outlive the dialog (the window deletes it
// before its box); destroying it cancels and joins the read.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "app/details_reader.h"

class QFormLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class TRichEditView;

class TDetailsDialog : public QDialog {
  Q_OBJECT

 public:
  TDetailsDialog(TRichEditView& box, const quillon::ScanPresenter& presenter, QWidget* parent);
  ~TDetailsDialog() override;

  // Shows the dialog for the caret's line and brings it to the front.
  void openAtCaret();
  // The facts shown as text, as Copy gives them.
  QString factsText() const;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void followCaret();  // the caret's line again: a new target is read, the same one kept
  void showMessage(const std::u16string& text);
  void showFacts(quillon::FileDetails details);
  void clearFields();

  TRichEditView& box_;
  const quillon::ScanPresenter& presenter_;
  std::unique_ptr<quillon::DetailsReader> reader_;
  std::optional<quillon::DetailsTarget> target_;  // the file shown or being read
  bool showsNoFile_ = false;                      // the caret's line is no file's
  std::vector<quillon::RecordFact> facts_;        // what is shown, for Copy
  QLabel* message_;
  QScrollArea* scroll_;
  QWidget* fields_ = nullptr;
  QPushButton* copy_;
  // The caret is looked at while the dialog is shown: keys, clicks, find and screen readers
  // all move it, and the box has no one signal for all of them.
  QTimer caretTimer_;
};
