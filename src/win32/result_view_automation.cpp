/*
 * Lets screen readers and other UI Automation clients read, search, select and replace the box's
 * text. A WM_GETOBJECT request ends in Answer(), which hands out one provider, made on first
 * demand; clients get text ranges from it, and each range holds a reference to its provider. Both
 * reach the document through View(), which gives null off the box's thread or once the box has
 * detached, and the call then reports the element as not available. Ranges store plain line and
 * column positions, so they are fitted to the present text before the document is read with them.
 * Edits and selections go through the view's RunUserAction(), while Changed() sends events the
 * other way.
 */
#include "result_view_automation.h"

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "result_view.h"
#include "text/text_units.h"

namespace quillon::win32 {

namespace {

// UI Automation properties the box answers (uiautomationclient.h has them; listed here so
// the file reads alone).
constexpr PROPERTYID kControlTypeProperty = 30003;
constexpr PROPERTYID kNameProperty = 30005;
constexpr PROPERTYID kHasKeyboardFocusProperty = 30008;
constexpr PROPERTYID kIsKeyboardFocusableProperty = 30009;
constexpr PROPERTYID kAutomationIdProperty = 30011;
constexpr PROPERTYID kClassNameProperty = 30012;
constexpr PROPERTYID kIsTextPatternAvailableProperty = 30040;
constexpr PROPERTYID kIsValuePatternAvailableProperty = 30043;
constexpr PROPERTYID kValueProperty = 30045;
constexpr PROPERTYID kValueIsReadOnlyProperty = 30046;

// Ours alone: a range of this box answers it with itself (see BoxTextRange::Ours).
constexpr GUID kIidBoxTextRange = {
    0x8e1f63a2, 0x5b1c, 0x4d7e, {0x9a, 0x41, 0x3c, 0x52, 0x7d, 0x0e, 0x96, 0x1b}};

// uiautomationcoreapi.h cannot be read by a C++ compiler (a parameter is named "new"):
// its numbers and functions as UI Automation documents them.
constexpr HRESULT kNotAvailable = static_cast<HRESULT>(0x80040201);      // element not available
constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(0x80131509);  // invalid operation
constexpr long kUiaRootObjectId = -25;

// uiautomationcore.dll's functions, loaded once on the UI thread.
struct UiaFunctions {
  // Each pointer stays null when the library or the export is missing, so callers test one before
  // calling through it.
  LRESULT(WINAPI* returnProvider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
  HRESULT(WINAPI* hostProvider)(HWND, IRawElementProviderSimple**) = nullptr;
  HRESULT(WINAPI* raiseEvent)(IRawElementProviderSimple*, EVENTID) = nullptr;
  HRESULT(WINAPI* notSupported)(IUnknown**) = nullptr;
  BOOL(WINAPI* clientsAreListening)() = nullptr;
  HRESULT(WINAPI* disconnect)(IRawElementProviderSimple*) = nullptr;  // Windows 8 on
};

// The first call loads the library and later calls reuse the result. The module is not freed,
// which keeps the pointers valid for the life of the process.
const UiaFunctions& Uia() {
  static const UiaFunctions functions = [] {
    UiaFunctions f;
    HMODULE module = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) module = LoadLibraryW(L"uiautomationcore.dll");  // before KB2533623
    if (module == nullptr) return f;
    // The slot's own type supplies the cast, so one lambda serves all the different signatures. A
    // missing export leaves null in the slot.
    const auto load = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void*>(GetProcAddress(module, name)));
    };
    load(f.returnProvider, "UiaReturnRawElementProvider");
    load(f.hostProvider, "UiaHostProviderFromHwnd");
    load(f.raiseEvent, "UiaRaiseAutomationEvent");
    load(f.notSupported, "UiaGetReservedNotSupportedValue");
    load(f.clientsAreListening, "UiaClientsAreListening");
    load(f.disconnect, "UiaDisconnectProvider");
    return f;
  }();
  return functions;
}

// Returns a string the caller must free, or null when memory runs out. The length is passed
// explicitly, so a null character inside the text does not end it; the cap of UINT_MAX / 2 code
// units keeps the size in bytes within 32 bits.
BSTR MakeString(std::u16string_view text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<UINT>(std::min<std::size_t>(text.size(), UINT_MAX / 2)));
}

// The text between two positions with CR LF between lines, as the box's other text messages.
std::u16string CrLfText(const LineDocument& document, TextPosition from, TextPosition to) {
  const std::u16string text = document.TextBetween(from, to);
  std::u16string out;
  out.reserve(text.size() +
              static_cast<std::size_t>(std::max<std::int64_t>(0, to.line - from.line)));
  for (const char16_t c : text) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

// The line is clamped first because the column's limit is the length of that line. In a document
// of 3 lines whose last has 2 units, {9, 4} becomes {2, 2}. It relies on LineCount() being at
// least 1, as clamp needs an upper bound not below the lower one.
TextPosition Clamped(const LineDocument& document, TextPosition at) {
  const std::int64_t line = std::clamp<std::int64_t>(at.line, 0, document.LineCount() - 1);
  return {line, std::clamp<std::int64_t>(at.column, 0,
                                         static_cast<std::int64_t>(document.Line(line).size()))};
}

TextUnit CoreUnit(uia::TextUnit unit) {
  switch (unit) {
    case uia::TextUnit_Character:
      return TextUnit::Character;
    case uia::TextUnit_Word:
      return TextUnit::Word;
    case uia::TextUnit_Line:
    case uia::TextUnit_Paragraph:
      return TextUnit::Line;  // a line of the box is a paragraph
    default:
      return TextUnit::Document;  // no formats, no pages: the next larger unit
  }
}

int Order(TextPosition a, TextPosition b) { return a < b ? -1 : (b < a ? 1 : 0); }

// The array holds its own reference to each item, so the caller still has to release the ones it
// came with. Null means the array could not be allocated.
SAFEARRAY* ArrayOf(const std::vector<IUnknown*>& items) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(items.size()));
  if (array == nullptr) return nullptr;
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i)
    SafeArrayPutElement(array, &i, items[static_cast<std::size_t>(i)]);  // adds a reference
  return array;
}

}  // namespace

// The box's element. Every call first asks View(): the box, on its own thread, while it lives.
class BoxProvider final : public IRawElementProviderSimple,
                          public uia::IValueProvider,
                          public uia::ITextProvider {
 public:
  // Must run on the box's own thread: the thread recorded here is the one View() accepts from then
  // on.
  explicit BoxProvider(ResultView& view) : view_(&view), thread_(GetCurrentThreadId()) {}

  // The thread is compared before view_ is read, so another thread never touches that
  // unsynchronised pointer. Callers need not tell a wrong thread from a box that is gone: both
  // give null.
  ResultView* View() const { return GetCurrentThreadId() == thread_ ? view_ : nullptr; }
  // Clients may keep their references after the box has gone; from here on their calls find no
  // view instead of a dangling one.
  void Detach() { view_ = nullptr; }
  uia::ITextRangeProvider* NewRange(TextPosition start, TextPosition end);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The class inherits IUnknown along three paths. IUnknown is answered through one fixed base
    // because COM tells objects apart by comparing that pointer.
    if (iid == IID_IUnknown || iid == __uuidof(IRawElementProviderSimple))
      *out = static_cast<IRawElementProviderSimple*>(this);
    else if (iid == uia::kIidValueProvider)
      *out = static_cast<uia::IValueProvider*>(this);
    else if (iid == uia::kIidTextProvider)
      *out = static_cast<uia::ITextProvider*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the object, and references_ with it, may be gone after the
    // delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    // UseComThreading makes UI Automation respect the COM apartment of the thread that made the
    // provider, so calls arrive on the box's thread, the one View() requires.
    if (options == nullptr) return E_POINTER;
    *options = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider |
                                            ProviderOptions_UseComThreading);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (View() == nullptr) return kNotAvailable;
    // A pattern the box does not have leaves null with S_OK, which tells the client "not
    // supported" rather than "failed".
    if (pattern == uia::kValuePattern)
      *out = static_cast<uia::IValueProvider*>(this);
    else if (pattern == uia::kTextPattern)
      *out = static_cast<uia::ITextProvider*>(this);
    if (*out != nullptr) AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override;
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ResultView* view = View();
    if (view == nullptr) return kNotAvailable;
    // The window's own element (position, focus, parent) comes from the host provider.
    return Uia().hostProvider != nullptr ? Uia().hostProvider(view->Handle(), out) : S_OK;
  }

  // IValueProvider
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override {
    ResultView* view = View();
    if (view == nullptr) return kNotAvailable;
    if (value == nullptr) return E_INVALIDARG;
    // The view's length is found by scanning for the terminating null, so a value set this way
    // ends at its first null character.
    const std::u16string_view text(reinterpret_cast<const char16_t*>(value));
    LineDocument& document = view->document_;
    // Selecting everything first turns the insertion into a replacement. Going through
    // RunUserAction() also shows the caret and repaints, as after typing.
    view->RunUserAction([&] {
      document.SelectAll();
      if (text.empty())
        document.DeleteSelection();
      else
        document.InsertText(text);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ResultView* view = View();
    if (view == nullptr) return kNotAvailable;
    const LineDocument& document = view->document_;
    const TextSpan all = UnitAt(document, {}, TextUnit::Document);
    *out = MakeString(CrLfText(document, all.start, all.end));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = FALSE;
    return View() != nullptr ? S_OK : kNotAvailable;
  }

  // ITextProvider
  HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ResultView* view = View();
    if (view == nullptr) return kNotAvailable;
    // With no selection, the caret: a range of no length where it stands.
    return Ranges({{view->document_.SelectionStart(), view->document_.SelectionEnd()}}, out);
  }
  HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ResultView* view = View();
    if (view == nullptr) return kNotAvailable;
    const LineDocument& document = view->document_;
    const std::int64_t top = view->view_.TopLine();
    const std::int64_t last =
        std::min(document.LineCount() - 1, top + view->view_.VisibleLines() - 1);
    return Ranges({{{top, 0}, UnitAt(document, {last, 0}, TextUnit::Line).end}}, out);
  }
  HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple*,
                                           uia::ITextRangeProvider** out) override {
    if (out != nullptr) *out = nullptr;
    return E_INVALIDARG;  // the box has no children
  }
  HRESULT STDMETHODCALLTYPE RangeFromPoint(uia::Point point,
                                           uia::ITextRangeProvider** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ResultView* view = View();
    if (view == nullptr) return kNotAvailable;
    // UI Automation gives screen coordinates as doubles, while PositionAt() works in whole client
    // pixels. The result is a range of no length at the position hit.
    POINT at{static_cast<LONG>(point.x), static_cast<LONG>(point.y)};
    ScreenToClient(view->Handle(), &at);
    const TextPosition position = view->PositionAt(at);
    *out = NewRange(position, position);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentRange(uia::ITextRangeProvider** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ResultView* view = View();
    if (view == nullptr) return kNotAvailable;
    const TextSpan all = UnitAt(view->document_, {}, TextUnit::Document);
    *out = NewRange(all.start, all.end);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(uia::SupportedTextSelection* out) override {
    // A fixed answer that needs no view. It agrees with AddToSelection() and
    // RemoveFromSelection(), which refuse.
    if (out == nullptr) return E_POINTER;
    *out = uia::SupportedTextSelection_Single;
    return S_OK;
  }

 private:
  // Private, so that the object can only end through Release() and cannot be made on the stack or
  // deleted by a holder.
  ~BoxProvider() = default;
  HRESULT Ranges(const std::vector<TextSpan>& spans, SAFEARRAY** out) {
    std::vector<IUnknown*> ranges;
    for (const TextSpan& span : spans) {
      uia::ITextRangeProvider* range = NewRange(span.start, span.end);
      if (range != nullptr) ranges.push_back(range);
    }
    *out = ArrayOf(ranges);
    // Each range was born with one reference, ours, and the array added another. Dropping ours
    // leaves the array as the owner; without this the ranges would leak.
    for (IUnknown* range : ranges) range->Release();
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // Atomic so that counting stays right from any thread, unlike the document's calls, which View()
  // keeps to one. It starts at 1, the reference of whoever created the object.
  std::atomic<ULONG> references_{1};
  // Null once Detach() has run. It is not an owning pointer, so it must be cleared before the view
  // goes.
  ResultView* view_;
  const DWORD thread_;
};

// A span of the box's text. It holds its element; positions an edit left beyond the text are
// brought back into it when the range is used.
class BoxTextRange final : public uia::ITextRangeProvider {
 public:
  // Keeps start_ <= end_ from the outset: an end before the start gives an empty range at the
  // start. The reference taken on the box keeps box_ valid for as long as a client holds the
  // range, even after the window has gone.
  BoxTextRange(BoxProvider& box, TextPosition start, TextPosition end)
      : box_(box), start_(start), end_(std::max(start, end)) {
    box_.AddRef();
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == kIidBoxTextRange) {
      *out = this;  // no reference: Ours() only compares, within the call
      return S_OK;
    }
    if (iid != IID_IUnknown && iid != uia::kIidTextRangeProvider) return E_NOINTERFACE;
    *out = static_cast<uia::ITextRangeProvider*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Clone(uia::ITextRangeProvider** out) override {
    // Copies the stored positions without asking the document; the clone fits them itself when it
    // is used.
    if (out == nullptr) return E_POINTER;
    *out = box_.NewRange(start_, end_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Compare(uia::ITextRangeProvider* other, BOOL* same) override {
    if (same == nullptr) return E_POINTER;
    *same = FALSE;
    const BoxTextRange* range = Ours(other);
    if (range == nullptr) return E_INVALIDARG;
    *same = range->start_ == start_ && range->end_ == end_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CompareEndpoints(uia::TextPatternRangeEndpoint endpoint,
                                             uia::ITextRangeProvider* other,
                                             uia::TextPatternRangeEndpoint otherEndpoint,
                                             int* order) override {
    if (order == nullptr) return E_POINTER;
    const BoxTextRange* range = Ours(other);
    if (range == nullptr) return E_INVALIDARG;
    *order = Order(Endpoint(endpoint), range->Endpoint(otherEndpoint));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(uia::TextUnit unit) override {
    const LineDocument* document = Document();
    if (document == nullptr) return kNotAvailable;
    // The text may have shrunk since the range was last used, and UnitAt() below is to be given
    // positions that exist.
    Fit(*document);
    const TextUnit core = CoreUnit(unit);
    // The end is exclusive: when it stands just where a unit begins, asking for the unit at end_
    // itself would take in one the range does not reach. So the unit of the character before it is
    // used. That character exists, because this branch is taken only when end_ lies beyond
    // first.end.
    const TextSpan first = UnitAt(*document, start_, core);
    start_ = first.start;
    // A range that reaches into further units keeps them whole; an empty one takes its unit.
    end_ =
        end_ > first.end ? UnitAt(*document, PositionBefore(*document, end_), core).end : first.end;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID, VARIANT, BOOL,
                                          uia::ITextRangeProvider** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;  // plain text: no run differs from another
    return Document() != nullptr ? S_OK : kNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                     uia::ITextRangeProvider** out) override;
  HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID attribute, VARIANT* out) override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    if (Document() == nullptr) return kNotAvailable;
    // The one attribute answered here; it has to agree with get_IsReadOnly() and the read-only
    // property, which also say false.
    if (attribute == uia::kIsReadOnlyAttribute) {
      out->vt = VT_BOOL;
      out->boolVal = VARIANT_FALSE;
      return S_OK;
    }
    // Other attributes (fonts, colours) are not the box's to tell: UI Automation's own
    // "not supported" value, or empty when the library cannot give it.
    if (Uia().notSupported != nullptr) {
      IUnknown* notSupported = nullptr;
      if (SUCCEEDED(Uia().notSupported(&notSupported))) {
        // The reference obtained passes to the caller inside the VARIANT, so it is not released
        // here.
        out->vt = VT_UNKNOWN;
        out->punkVal = notSupported;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** out) override;
  HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** out) override {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<IRawElementProviderSimple*>(&box_);
    box_.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const LineDocument* document = Document();
    if (document == nullptr) return kNotAvailable;
    // -1 asks for the whole text; other negative lengths are refused.
    if (maxLength < -1) return E_INVALIDARG;
    Fit(*document);
    std::u16string text = CrLfText(*document, start_, end_);
    // The limit counts UTF-16 units, with CR and LF as one each. With a limit of 3, "ab" followed
    // by a surrogate pair has 4 units; the third is a high surrogate, so keep drops to 2 and the
    // result is "ab".
    if (maxLength >= 0 && text.size() > static_cast<std::size_t>(maxLength)) {
      std::size_t keep = static_cast<std::size_t>(maxLength);
      if (keep > 0 && (text[keep - 1] & 0xFC00) == 0xD800) --keep;  // never half a pair
      text.resize(keep);
    }
    *out = MakeString(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Move(uia::TextUnit unit, int count, int* moved) override {
    if (moved == nullptr) return E_POINTER;
    *moved = 0;
    const LineDocument* document = Document();
    if (document == nullptr) return kNotAvailable;
    Fit(*document);
    const TextUnit core = CoreUnit(unit);
    // Has to be read before start_ and end_ are overwritten below, since it decides whether the
    // moved range gets a length again.
    const bool empty = start_ == end_;
    // The range becomes the unit count units away (a range of no length stays one).
    TextPosition at = start_;
    *moved = static_cast<int>(MoveByUnits(*document, at, core, count));
    // Only the old start matters for the move: a range that covered several units comes out
    // covering one. MoveByUnits() has changed the position in place, and its return value is what
    // the client sees as the count moved.
    start_ = end_ = at;
    if (!empty) end_ = UnitAt(*document, at, core).end;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(uia::TextPatternRangeEndpoint endpoint,
                                               uia::TextUnit unit, int count, int* moved) override {
    if (moved == nullptr) return E_POINTER;
    *moved = 0;
    const LineDocument* document = Document();
    if (document == nullptr) return kNotAvailable;
    Fit(*document);
    // A copy, so that the stored endpoint changes only through SetEndpoint(), which keeps the two
    // in order.
    TextPosition at = Endpoint(endpoint);
    *moved = static_cast<int>(MoveByUnits(*document, at, CoreUnit(unit), count));
    SetEndpoint(endpoint, at);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  MoveEndpointByRange(uia::TextPatternRangeEndpoint endpoint, uia::ITextRangeProvider* other,
                      uia::TextPatternRangeEndpoint otherEndpoint) override {
    // Works on the stored positions of both ranges without reading the document; the next call
    // that does read it fits them.
    const BoxTextRange* range = Ours(other);
    if (range == nullptr) return E_INVALIDARG;
    SetEndpoint(endpoint, range->Endpoint(otherEndpoint));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Select() override {
    ResultView* view = box_.View();
    if (view == nullptr) return kNotAvailable;
    Fit(view->document_);
    view->RunUserAction([&] {
      // The order matters: the first call drops the caret at the start, the second extends the
      // selection from there, leaving the caret at the range's end. For an empty range both
      // positions are equal and the caret is simply placed.
      view->document_.SetCaret(start_);
      view->document_.SetCaret(end_, true);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddToSelection() override {
    return kInvalidOperation;
  }  // one selection
  HRESULT STDMETHODCALLTYPE RemoveFromSelection() override { return kInvalidOperation; }
  HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL alignToTop) override {
    ResultView* view = box_.View();
    if (view == nullptr) return kNotAvailable;
    Fit(view->document_);
    // Without top alignment the end's line is the one shown, so for a range taller than the box
    // its last part is in view. Only a line is passed, no column.
    view->ShowLine(alignToTop ? start_.line : end_.line, alignToTop != FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** out) override {
    // Plain text has no embedded objects. The client gets an empty array rather than null, and
    // null stays the sign of failed allocation.
    if (out == nullptr) return E_POINTER;
    *out = SafeArrayCreateVector(VT_UNKNOWN, 0, 0);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Gives back the constructor's reference. This may be the last one and delete the provider, if
  // the box let go of it earlier.
  ~BoxTextRange() { box_.Release(); }

  // Null when View() gives none. The pointer is meant for the current call only, as the box can be
  // gone by the next.
  const LineDocument* Document() const {
    const ResultView* view = box_.View();
    return view != nullptr ? &view->document_ : nullptr;
  }
  // Another range of this box, or null (a range of another element cannot be compared).
  const BoxTextRange* Ours(uia::ITextRangeProvider* other) const {
    // Asked by a private interface id: only our ranges answer it, with themselves.
    void* self = nullptr;
    // Our QueryInterface adds no reference for this id, so there is nothing to release here, and
    // the pointer is good only while the caller holds the other range.
    if (other == nullptr || FAILED(other->QueryInterface(kIidBoxTextRange, &self))) return nullptr;
    // The void pointer was stored from a BoxTextRange*, so it must be cast back to exactly that
    // type and not to one of its bases.
    const auto* range = static_cast<const BoxTextRange*>(self);
    // A range of another box of this class answers the private id too, and its positions belong to
    // a different document; comparing the providers rules it out.
    return &range->box_ == &box_ ? range : nullptr;
  }
  TextPosition Endpoint(uia::TextPatternRangeEndpoint endpoint) const {
    return endpoint == uia::Endpoint_Start ? start_ : end_;
  }
  void SetEndpoint(uia::TextPatternRangeEndpoint endpoint, TextPosition at) {
    // An endpoint moved past the other drags it along.
    if (endpoint == uia::Endpoint_Start) {
      // With columns 3 to 8 on one line, moving the start to 10 gives 10 to 10, and moving the end
      // to 1 gives 1 to 1. Either way start_ <= end_ holds.
      start_ = at;
      end_ = std::max(end_, at);
    } else {
      end_ = at;
      start_ = std::min(start_, at);
    }
  }
  // Brings both ends into the present text and keeps them in order: 2 to 9 on a line cut to 5
  // units becomes 2 to 5. The stored positions themselves change, so the range does not grow back
  // if the text does.
  void Fit(const LineDocument& document) {
    start_ = Clamped(document, start_);
    end_ = std::max(start_, Clamped(document, end_));
  }
  // The position one character before at (at > the document's start).
  static TextPosition PositionBefore(const LineDocument& document, TextPosition at) {
    // The parameter is passed by value, so MoveByUnits() shifts this copy and the caller's
    // position stays as it was.
    MoveByUnits(document, at, TextUnit::Character, -1);
    return at;
  }

  std::atomic<ULONG> references_{1};
  BoxProvider& box_;
  // Line and column as last set, with start_ <= end_. Edits do not shift them along with the text;
  // until Fit() runs they may point beyond it.
  TextPosition start_;
  TextPosition end_;
};

// Defined here because it needs the complete BoxTextRange. Allocation failure gives null instead
// of an exception, which must not cross a COM call; otherwise the caller owns the new range's one
// reference.
uia::ITextRangeProvider* BoxProvider::NewRange(TextPosition start, TextPosition end) {
  return new (std::nothrow) BoxTextRange(*this, start, end);
}

HRESULT BoxProvider::GetPropertyValue(PROPERTYID property, VARIANT* out) {
  if (out == nullptr) return E_POINTER;
  // Done before the view is asked, so the caller gets a valid empty VARIANT even when the call
  // fails.
  VariantInit(out);
  ResultView* view = View();
  if (view == nullptr) return kNotAvailable;
  const auto setBool = [&](bool value) {
    out->vt = VT_BOOL;
    out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  };
  // The string becomes the caller's together with the VARIANT, so nothing frees it here.
  const auto setString = [&](std::u16string_view text) {
    out->vt = VT_BSTR;
    out->bstrVal = MakeString(text);
  };
  switch (property) {
    case kControlTypeProperty:
      out->vt = VT_I4;
      out->lVal = uia::kEditControlType;
      break;
    case kNameProperty:
      setString(u"Results");
      break;
    case kAutomationIdProperty:
      setString(u"RichEdit1");
      break;
    case kClassNameProperty:
      // wchar_t and char16_t are both 16 bits wide on Windows, so the characters can be read in
      // place.
      setString(reinterpret_cast<const char16_t*>(ResultView::kClassName));
      break;
    case kHasKeyboardFocusProperty:
      // GetFocus() reports the focus of the calling thread's own message queue. That is the right
      // one here, because View() has already checked that this is the box's thread.
      setBool(GetFocus() == view->Handle());
      break;
    case kIsKeyboardFocusableProperty:
    case kIsTextPatternAvailableProperty:
    case kIsValuePatternAvailableProperty:
      setBool(true);
      break;
    case kValueIsReadOnlyProperty:
      setBool(false);
      break;
    case kValueProperty: {
      BSTR value = nullptr;
      // The string is handed over without another copy. If it could not be made, the VARIANT stays
      // empty.
      if (SUCCEEDED(get_Value(&value))) {
        out->vt = VT_BSTR;
        out->bstrVal = value;
      }
      break;
    }
    default:
      break;  // empty: UI Automation asks the host provider
  }
  return S_OK;
}

HRESULT BoxTextRange::FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                               uia::ITextRangeProvider** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const LineDocument* document = Document();
  if (document == nullptr) return kNotAvailable;
  if (text == nullptr || SysStringLen(text) == 0) return E_INVALIDARG;
  Fit(*document);
  // Only the range's own text is searched, so a match cannot reach outside it. Lines are joined by
  // CR LF here, so a needle that spans lines has to contain CR LF as well.
  const std::u16string haystack = CrLfText(*document, start_, end_);
  const std::u16string needle(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
  // Case is folded by the system's ordinal comparison, as the edit controls find text.
  const auto equal = [&](std::size_t at) {
    if (!ignoreCase) return haystack.compare(at, needle.size(), needle) == 0;
    // Both sides are given the needle's length, which is enough because ordinal comparison folds
    // case unit by unit and never changes a length. The loop below keeps at + needle.size() within
    // the haystack.
    return CompareStringOrdinal(reinterpret_cast<LPCWCH>(haystack.data() + at),
                                static_cast<int>(needle.size()),
                                reinterpret_cast<LPCWCH>(needle.data()),
                                static_cast<int>(needle.size()), TRUE) == CSTR_EQUAL;
  };
  // Must come before the subtraction below, which is unsigned and would wrap to a huge value for a
  // needle longer than the text.
  if (needle.size() > haystack.size()) return S_OK;
  // The last offset at which the needle still fits: 10 units of text and a needle of 3 give 7.
  // Searching backward tries 7, 6, 5 and so on, so the first hit is the match nearest the range's
  // end.
  const std::size_t last = haystack.size() - needle.size();
  std::size_t found = std::u16string::npos;
  for (std::size_t i = 0; i <= last; ++i) {
    const std::size_t at = backward ? last - i : i;
    if (equal(at)) {
      found = at;
      break;
    }
  }
  if (found == std::u16string::npos) return S_OK;  // not found: a null range
  // Offsets in the CR LF text map back to positions from the range's start.
  const std::int64_t base = document->OffsetOf(start_, LineBreak::CrLf);
  const TextPosition from =
      document->PositionOfOffset(base + static_cast<std::int64_t>(found), LineBreak::CrLf);
  const TextPosition to = document->PositionOfOffset(
      base + static_cast<std::int64_t>(found + needle.size()), LineBreak::CrLf);
  *out = box_.NewRange(from, to);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT BoxTextRange::GetBoundingRectangles(SAFEARRAY** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ResultView* view = box_.View();
  if (view == nullptr) return kNotAvailable;
  const LineDocument& document = view->document_;
  Fit(document);
  // One rectangle per line of the range that shows, in screen coordinates.
  std::vector<double> values;
  RECT client{};
  GetClientRect(view->Handle(), &client);
  const std::int64_t top = view->view_.TopLine();
  // The range is cut to the lines shown. When it lies wholly above or below them, first exceeds
  // last, the loop does not run, and the client gets an empty array with S_OK.
  const std::int64_t first = std::max(start_.line, top);
  const std::int64_t last = std::min(end_.line, top + view->view_.VisibleLines() - 1);
  for (std::int64_t line = first; line <= last; ++line) {
    const std::int64_t length = static_cast<std::int64_t>(document.Line(line).size());
    const std::int64_t from = line == start_.line ? start_.column : 0;
    const std::int64_t to = line == end_.line ? end_.column : length;
    if (from == to && start_ != end_) continue;  // only the line break of the range's last line
    POINT a = view->ClientPoint({line, from});
    POINT b = view->ClientPoint({line, to});
    if (a.x > b.x) std::swap(a, b);  // a right-to-left run
    // Cut to the client area sideways: in a box 300 wide, x from -20 to 50 becomes 0 to 50. The
    // a.x + 1 gives an empty range a width of one pixel, so a caret at 40 yields 40 to 41 and is
    // not dropped by the next test.
    LONG left = std::max<LONG>(a.x, 0);
    LONG right = std::min<LONG>(std::max(b.x, a.x + 1), client.right);
    if (right <= left) continue;  // scrolled out of sight sideways
    POINT corner{left, a.y};
    ClientToScreen(view->Handle(), &corner);
    // The client expects one flat array with four numbers for each rectangle: left, top, width,
    // height.
    values.insert(values.end(),
                  {static_cast<double>(corner.x), static_cast<double>(corner.y),
                   static_cast<double>(right - left), static_cast<double>(view->lineHeight_)});
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
    SafeArrayPutElement(array, &i, &values[static_cast<std::size_t>(i)]);
  *out = array;
  return S_OK;
}

// BoxAutomation ------------------------------------------------------------------------------

BoxAutomation::~BoxAutomation() {
  // Detaching comes first, so calls that arrive during or after the disconnect find no view. Our
  // reference goes last, because the disconnect still needs the object alive; clients that hold
  // their own keep a detached provider.
  if (provider_ == nullptr) return;
  provider_->Detach();
  if (Uia().disconnect != nullptr) Uia().disconnect(provider_);
  provider_->Release();
}

LRESULT BoxAutomation::Answer(WPARAM wp, LPARAM lp) {
  // The object id is compared as 32 bits, because on 64-bit Windows the upper half of lp need not
  // carry the sign.
  if (static_cast<long>(lp) != kUiaRootObjectId || Uia().returnProvider == nullptr) return 0;
  IRawElementProviderSimple* provider = Provider();
  const LRESULT result = Uia().returnProvider(view_.Handle(), wp, lp, provider);
  // Provider() added this reference for us; UI Automation takes its own for what it keeps.
  provider->Release();
  return result;
}

// Needs the window's handle, so it has to run while Handle() still gives it. The zeros and the
// null provider ask UI Automation to drop what it keeps for this window; a box whose provider was
// never requested has nothing to drop.
void BoxAutomation::WindowDestroyed() {
  // Clients let go of what the window gave them.
  if (provider_ != nullptr && Uia().returnProvider != nullptr)
    Uia().returnProvider(view_.Handle(), 0, 0, nullptr);
}

void BoxAutomation::Changed(bool text, bool selection) {
  if (provider_ == nullptr || Uia().raiseEvent == nullptr) return;  // nobody asked for the box
  // If the library lacks this function the events are raised regardless; the test only saves work
  // when nobody listens.
  if (Uia().clientsAreListening != nullptr && !Uia().clientsAreListening()) return;
  auto* element = static_cast<IRawElementProviderSimple*>(provider_);
  if (text) Uia().raiseEvent(element, uia::kTextChangedEvent);
  if (selection) Uia().raiseEvent(element, uia::kTextSelectionChangedEvent);
}

// The first call must come on the box's thread, since the provider records the thread it is made
// on. provider_ keeps the reference from construction and AddRef() adds the caller's, so clients
// see the same element each time and the caller must release what it gets.
IRawElementProviderSimple* BoxAutomation::Provider() {
  if (provider_ == nullptr) provider_ = new BoxProvider(view_);
  provider_->AddRef();
  return provider_;
}

}  // namespace quillon::win32
