#include <malloc.h>

#include "base/memory.h"

namespace quillon {

void ReturnFreedMemory() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Under a sanitizer the blocks come from the sanitizer's allocator, not the C library's;
  // trimming the C library's arenas then frees nothing, and ThreadSanitizer does not guard
  // them: malloc_trim on a worker can meet a thread that is exiting and crash in the C
  // library (seen about once in 150 runs).
#else
  ::malloc_trim(0);
#endif
}

}  // namespace quillon
