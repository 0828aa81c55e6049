// TForm1, the native Windows main window: builds the controls, implements the presenter's
// view, owns the result box's document (RichEdit1 paints it) and forwards the buttons to
// ScanPresenter. What the window does lives in the core's presenter. UI thread only, except
// the poster the worker calls, which only queues a step and posts a message.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity_indicator.h"
#include "app/form_description.h"
#include "text/line_document.h"
#include "window_class.h"
#include "app/presenter.h"
#include "details_dialog.h"
#include "find_dialog.h"
#include "result_view.h"
#include "app/step_queue.h"

namespace quillon::win32 {

class TForm1 final : public ScanView, public MessageTarget {
 public:
  // Creates the window and its controls (hidden; Show makes it visible), loads the help text
  // and runs FormCreate.
  explicit TForm1(HINSTANCE instance);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  using MessageTarget::Handle;
  void Show(int showCommand);
  // Hands keyboard navigation (Tab, Enter and Space on buttons) to the controls.
  bool PreTranslate(MSG& msg);

  // The controls, as the window's description names them.
  HWND Panel1 = nullptr;
  HWND Edit1 = nullptr;
  HWND btnScanForJavaFiles = nullptr;
  HWND RichEdit1 = nullptr;  // a ResultView
  HWND label1 = nullptr;
  HWND btnAbort = nullptr;
  HWND edMasks = nullptr;
  HWND Label2 = nullptr;
  HWND lbStatus = nullptr;
  std::unique_ptr<ActivityIndicator> ActivityIndicator1;
  // Beside the described controls: the count of files found while a scan runs.
  HWND filesFound = nullptr;

  void FormCreate();
  void btnScanForJavaFilesClick();
  void btnAbortClick();

  // The result box's lines as the user sees them.
  std::vector<std::u16string> BoxLines() const { return document_.Lines(); }
  UINT Dpi() const { return dpi_; }
  ScanPresenter& presenter() { return *presenter_; }

  // ScanView
  std::u16string PathText() const override;
  std::u16string MaskText() const override;
  void SetScanEnabled(bool enabled) override;
  void SetPathEnabled(bool enabled) override;
  void SetAbortVisible(bool visible) override;
  void SetStatusText(const std::u16string& text) override;
  void SetIndicator(bool animate, int frameDelayMs) override;
  void ShowError(const std::u16string& text) override;
  LineDocument& Box() override { return document_; }

 private:
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void CreateControls();
  void ApplyDpi(UINT dpi);
  void Layout();
  void SizeLabel(HWND label, const form::Place& place);
  void SizeStatusLabel();
  void Post(std::function<void()> step);
  int Scale(int pixelsAt96) const;
  void AddBoxMenuEntries(HMENU menu);
  void RunBoxMenuEntry(UINT id);
  void RefreshFilesFound();
  void ShowGaps();

  HINSTANCE instance_;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  LineDocument document_;
  std::unique_ptr<ResultView> view_;  // RichEdit1; destroyed before the document it observes
  std::unique_ptr<FindDialog> find_;  // Ctrl+F, F3 and Shift+F3 on the box
  StepQueue steps_;                   // the worker's steps; one kRunStep message per batch
  std::unique_ptr<ScanPresenter> presenter_;
  std::unique_ptr<DetailsDialog> details_;  // Alt+Enter on the box; reads the presenter's lines
};

}  // namespace quillon::win32
