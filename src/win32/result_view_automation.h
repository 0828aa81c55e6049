// The result box for UI Automation clients (screen readers, test tools): the provider the box
// returns for WM_GETOBJECT, an edit control with
//   - the Value pattern: the whole text with CR LF between lines; setting it replaces the text
//     as one edit of the user's, which Ctrl+Z takes back;
//   - the Text pattern: the document, the selection, the visible lines and the position under
//     a point as ranges, which move and expand by character, word, line and document through
//     the core's text units (so a reader steps as the caret does) and can be read, selected,
//     scrolled into view and measured on screen;
// and the text-changed and selection-changed events after the user's edits and moves.
//
// COM objects, reference counted: a client may hold the provider or its ranges after the box
// is gone. The box owns one reference and calls Detach() before it goes; from then on every
// call answers UIA_E_ELEMENTNOTAVAILABLE. Calls are answered on the box's (UI) thread only:
// the provider asks for COM threading and the UI thread is a single-threaded apartment, so
// UI Automation brings every call there; a call that arrives on another thread anyway is
// refused rather than racing the document. uiautomationcore.dll is loaded when first needed
// (every Windows since Vista has it; the program does not import it).
#pragma once

#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <cstdint>

namespace quillon::win32 {

// The text and value patterns' interfaces, which mingw-w64's headers do not declare: as the
// Windows SDK's UIAutomationCore.idl defines them (method order is the binary interface).
namespace uia {

enum TextUnit : int {
  TextUnit_Character = 0,
  TextUnit_Format = 1,
  TextUnit_Word = 2,
  TextUnit_Line = 3,
  TextUnit_Paragraph = 4,
  TextUnit_Page = 5,
  TextUnit_Document = 6,
};
enum TextPatternRangeEndpoint : int { Endpoint_Start = 0, Endpoint_End = 1 };
enum SupportedTextSelection : int {
  SupportedTextSelection_None = 0,
  SupportedTextSelection_Single = 1
};
struct Point {
  double x;
  double y;
};

inline constexpr GUID kIidValueProvider = {
    0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
inline constexpr GUID kIidTextProvider = {
    0x3589c92c, 0x63f3, 0x4367, {0x99, 0xbb, 0xad, 0xa6, 0x53, 0xb7, 0x7c, 0xf2}};
inline constexpr GUID kIidTextRangeProvider = {
    0x5347ad7b, 0xc355, 0x46f8, {0xaf, 0xf5, 0x90, 0x90, 0x33, 0x58, 0x2f, 0x63}};

// UI Automation's numbers that the headers lack.
inline constexpr PATTERNID kValuePattern = 10002;
inline constexpr PATTERNID kTextPattern = 10014;
inline constexpr CONTROLTYPEID kEditControlType = 50004;
inline constexpr EVENTID kTextSelectionChangedEvent = 20014;
inline constexpr EVENTID kTextChangedEvent = 20015;
inline constexpr TEXTATTRIBUTEID kIsReadOnlyAttribute = 40015;

struct IValueProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* readOnly) = 0;
};

struct ITextRangeProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(ITextRangeProvider** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(ITextRangeProvider* range, BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(TextPatternRangeEndpoint endpoint,
                                                     ITextRangeProvider* target,
                                                     TextPatternRangeEndpoint targetEndpoint,
                                                     int* order) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(TextUnit unit) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID attribute, VARIANT value,
                                                  BOOL backward, ITextRangeProvider** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                             ITextRangeProvider** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID attribute,
                                                      VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(TextUnit unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(TextPatternRangeEndpoint endpoint,
                                                       TextUnit unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  MoveEndpointByRange(TextPatternRangeEndpoint endpoint, ITextRangeProvider* target,
                      TextPatternRangeEndpoint targetEndpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL alignToTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** children) = 0;
};

struct ITextProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple* child,
                                                   ITextRangeProvider** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(Point point, ITextRangeProvider** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(SupportedTextSelection* kind) = 0;
};

}  // namespace uia

class ResultView;
class BoxProvider;

class BoxAutomation {
 public:
  explicit BoxAutomation(ResultView& view) : view_(view) {}
  ~BoxAutomation();  // detaches and releases the provider
  BoxAutomation(const BoxAutomation&) = delete;
  BoxAutomation& operator=(const BoxAutomation&) = delete;

  // WM_GETOBJECT: the provider for UI Automation's root object id; 0 (not answered) else.
  LRESULT Answer(WPARAM wp, LPARAM lp);
  // WM_DESTROY: the window goes; clients are told and the provider detached.
  void WindowDestroyed();
  // After a user's action: what changed, for clients that listen.
  void Changed(bool text, bool selection);
  // The provider, with a reference for the caller (tests read the box through it directly).
  IRawElementProviderSimple* Provider();

 private:
  ResultView& view_;
  BoxProvider* provider_ = nullptr;  // made on the first request; one reference held
};

}  // namespace quillon::win32
