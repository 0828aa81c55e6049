// The posted-step queue: closures handed from worker threads to one owner thread, which runs
// them one at a time in the order they were pushed. The Win32 window wakes its message loop
// per push; quillon-scan and the tests run the queue themselves.
// Push may be called from any thread; everything else only on the owner thread. A step that
// is still queued when the queue is cleared or destroyed never runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillon {

class StepQueue {
 public:
  // True when the queue was empty: a front that wakes its thread needs to do so only then.
  bool Push(std::function<void()> step);
  // Runs the oldest step; false when there was none.
  bool RunOne();
  // Runs steps until the queue is empty, those pushed meanwhile included.
  void RunAll();
  // Waits up to timeout for a step to arrive, then runs all that are queued.
  void RunFor(std::chrono::milliseconds timeout);
  void Clear();
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> steps_;
};

}  // namespace quillon
