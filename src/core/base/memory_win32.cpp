#include "base/memory.h"

namespace quillon {

// The Windows heap decommits large free ranges by itself.
void ReturnFreedMemory() {}

}  // namespace quillon
