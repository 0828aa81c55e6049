// The main window's description, once for every front: the caption, the controls' texts and
// their places at 96 DPI. Fronts scale the places to their monitor's DPI.
#pragma once

namespace quillon::form {

struct Place {
  int left, top, width, height;
};

inline constexpr char16_t kCaption[] =
    u"Quillon - Scan DLL's and EXE files to determine if they are 32bit or 64bit versions";
inline constexpr int kClientWidth = 784;
inline constexpr int kClientHeight = 441;
inline constexpr int kPanelHeight = 120;  // Panel1: top, full width; RichEdit1 takes the rest

inline constexpr char16_t kLabel1Caption[] =
    u"Scan for jvm.dll and java.exe files under the following path:";
inline constexpr char16_t kLabel2Caption[] =
    u"Scan for (file masks separated by ; e.g. *.dll;*.exe )";
inline constexpr char16_t kScanCaption[] = u"Scan";
inline constexpr char16_t kAbortCaption[] = u"Abort";
// Stored with the Scan button, never shown: hints are off for the whole window.
inline constexpr char16_t kScanHint[] =
    u"Scan all subfolders under the given path for jvm.dll and java.exe files";

// Inside Panel1. Labels size themselves to their text, never narrower than given here;
// lbStatus has no width of its own.
inline constexpr Place kLabel1{8, 16, 311, 15};
inline constexpr Place kEdit1{8, 37, 601, 23};
inline constexpr Place kLabel2{8, 70, 260, 15};
inline constexpr Place kStatus{454, 68, 0, 15};
inline constexpr Place kMasks{8, 91, 601, 23};
inline constexpr Place kScan{620, 89, 75, 25};
inline constexpr Place kAbort{701, 89, 75, 25};
inline constexpr Place kIndicator{720, 16, 48, 48};

// Not one of the described controls: while a scan runs, how many files it found so far,
// right-aligned on Label1's row up to the indicator (clear of Label1 in a wider font), hidden
// otherwise.
inline constexpr Place kFilesFound{420, 16, 294, 15};

}  // namespace quillon::form
