// The processor time the calling thread has used, so that a reader can tell time spent
// working from time spent waiting on the disk (wall time minus this). Platform code in
// thread_time_posix.cpp / thread_time_win32.cpp. Any thread; about a microsecond a call.
#pragma once

#include <chrono>

namespace quillon {

std::chrono::nanoseconds ThreadCpuTime();

}  // namespace quillon
