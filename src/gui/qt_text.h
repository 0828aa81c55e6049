// The box's UTF-16 text and Qt's strings, both ways, for the view and its accessible
// interface. Any thread; nothing is kept.
#pragma once

#include <QString>
#include <string_view>

namespace quillon::qt {

// A copy, for what outlives the call (a layout, the clipboard, input methods, screen readers).
inline QString Copy(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The string's own units, valid while it lives unchanged.
inline std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace quillon::qt
