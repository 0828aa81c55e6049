// "Details - <file>": every fact of the file at the box's caret, one labelled read-only field
// each (the names JSON gives them, in its order; a list such as the imports in a box of
// lines), in a scrolling area, with Copy and Close. Non-modal, one per window; while it is
// shown it follows the caret: another file's line shows that file's facts, a line that is no
// file's says so. The facts are read by the core's DetailsReader on its worker and handed back
// through the window's poster; this only lays out what arrives.
//
// Each value is an EDIT right after its STATIC label in z-order, so screen readers name the
// field by its label; Tab walks the fields, then Copy and Close; Esc closes.
//
// UI thread only. The owner forwards its message loop's messages to PreTranslate and the box's
// caret moves to CaretMoved. The presenter, the document and the box must outlive the object;
// destroying it destroys the reader (cancelled, worker joined) and then the dialog window.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/details_reader.h"

namespace quillon::win32 {

class DetailsDialog {
 public:
  DetailsDialog(HWND owner, HWND box, const ScanPresenter& presenter, const LineDocument& document,
                DetailsReader::UiPoster toUi);
  ~DetailsDialog();
  DetailsDialog(const DetailsDialog&) = delete;
  DetailsDialog& operator=(const DetailsDialog&) = delete;

  // Whether the caret's line is a file's: the menu entry is enabled then.
  bool CaretOnFile() const;
  // "Details…" and Alt+Enter: shows the caret's file (read again) and brings the dialog
  // forward.
  void Open();
  // The box's caret moved or its text changed: a shown dialog follows the caret's line.
  void CaretMoved();
  // Alt+Enter on the box; true when handled.
  bool BoxKey(UINT msg, WPARAM key);
  // The dialog's keyboard handling; true when the message was used.
  bool PreTranslate(MSG& msg);

  HWND Dialog() const { return dialog_; }

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK FieldsProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Create();
  void Close();
  void Follow();
  void ShowMessage(const std::u16string& text);
  void ShowFacts(FileDetails details);
  void ClearFields();
  void ApplyDpi();
  void Layout();
  void LayoutFields();
  void ScrollTo(int y);
  void ShowField(HWND field);
  int Scale(int pixelsAt96) const;

  HWND owner_;
  HWND box_;
  const ScanPresenter& presenter_;
  const LineDocument& document_;
  DetailsReader::UiPoster toUi_;
  HWND dialog_ = nullptr;
  HWND message_ = nullptr;  // "Reading..." or the line is no file's
  HWND fields_ = nullptr;   // the scrolling area of the labels and values
  HWND copy_ = nullptr;
  HWND close_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  int scrollY_ = 0;
  int fieldsHeight_ = 0;  // of all the rows
  struct Row {
    HWND label;
    HWND value;
    int lines;  // shown at once: 1 for a line field
  };
  std::vector<Row> rows_;
  std::optional<DetailsTarget> target_;  // the file shown or being read
  bool showsNoFile_ = false;             // the caret's line is no file's
  std::vector<RecordFact> facts_;        // what is shown, for Copy
  std::unique_ptr<DetailsReader> reader_;
};

}  // namespace quillon::win32
