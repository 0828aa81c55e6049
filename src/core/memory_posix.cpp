#include <malloc.h>

#include "memory.h"

namespace quillon {

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace quillon
