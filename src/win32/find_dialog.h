// Find in the result box, as Notepad does it: Ctrl+F opens the system's modeless Find dialog
// (FindTextW), F3 and Shift+F3 find the next and previous match from the box or the dialog,
// a text that is not there is said in a message box. A search that passed the end of the box
// (or its start) and went on from the other end is said in a line the dialog gets below its
// own controls, which blocks nothing and screen readers read with the dialog; with the
// dialog closed the box only beeps, as an edit box does at its ends. The window's status text
// is never used.
//
// The search is the core's TextFinder, run in slices: each slice is followed by a posted
// message to the owner, or by the shortest timer when input or painting waits (posted
// messages come before input, so a chain of them alone would hold the keyboard off).
//
// UI thread only. The owner (the main window) forwards its messages to HandleMessage first and
// its message loop's messages to PreTranslate; the object must outlive neither the owner
// window nor the box.
#pragma once

#include <windows.h>

#include <string>

#include "result_view.h"
#include "text/find.h"

namespace quillon::win32 {

class FindDialog {
 public:
  FindDialog(HWND owner, ResultView& view, LineDocument& document);
  ~FindDialog();
  FindDialog(const FindDialog&) = delete;
  FindDialog& operator=(const FindDialog&) = delete;

  // Ctrl+F: opens the dialog, or brings it forward, with the box's one-line selection as its
  // text.
  void Open();
  // F3 / Shift+F3: with the dialog's text; with no text yet, opens the dialog.
  void FindNext(bool backward);
  // The keys the box hands its owner: Ctrl+F, F3, Shift+F3. True when one was handled.
  bool BoxKey(UINT msg, WPARAM key);
  // The dialog's keyboard handling (and F3 in it); true when the message was used.
  bool PreTranslate(MSG& msg);
  // The owner's messages that belong to the find; true when handled.
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp);

  HWND Dialog() const { return dialog_; }
  // The control id of the line added under the dialog's controls.
  static constexpr int kNoteId = 0x5F00;

 private:
  void Start(bool backward);
  void RunSlice();
  void ScheduleSlice();
  void AddNoteLine();
  void SetNote(const std::u16string& text);

  HWND owner_;
  ResultView& view_;
  LineDocument& document_;
  const UINT findMessage_;   // FINDMSGSTRING, the dialog's notifications
  const UINT sliceMessage_;  // the next slice, posted to the owner
  FINDREPLACEW request_{};
  wchar_t findWhat_[512] = {};
  HWND dialog_ = nullptr;
  HWND note_ = nullptr;
  TextFinder finder_;
  FindRequest running_;
  WPARAM search_ = 0;  // counts searches started; a posted slice carries its search's
};

}  // namespace quillon::win32
