// Hands memory the process has freed back to the system. A scan or a sort of a million lines
// frees hundreds of megabytes in many small blocks, which the C library would otherwise keep
// mapped for the rest of the session. Safe from any thread; call it on a worker, it may take
// some milliseconds. Platform code in memory_posix.cpp / memory_win32.cpp.
#pragma once

namespace quillon {

void ReturnFreedMemory();

}  // namespace quillon
