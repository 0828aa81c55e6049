// What every front starts with: the start path and the mask text.
#pragma once

#include <string>

namespace quillon {

// The root of the system drive on Windows; on other systems, where there is no C:\, the
// root of the whole tree.
inline std::u16string DefaultStartPath() {
#ifdef _WIN32
  return u"C:\\";
#else
  return u"/";
#endif
}

inline std::u16string DefaultMasks() { return u"jvm.dll;java.exe"; }

}  // namespace quillon
