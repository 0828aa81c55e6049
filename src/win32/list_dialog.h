// A modal dialog that shows lines of text the user may read, scroll, select and copy: a
// label, the lines in a read-only box, Copy and Close. Built from a template in memory, so
// the dialog manager gives it Tab, Esc and the labelled box screen readers expect.
// UI thread only; returns when the dialog is closed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quillon::win32 {

void ShowListDialog(HWND owner, const std::u16string& title, const std::u16string& label,
                    const std::vector<std::u16string>& lines);

}  // namespace quillon::win32
