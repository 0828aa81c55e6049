// The posted-step queue: closures handed from worker threads to one owner thread, which runs
// them one at a time in the order they were pushed. The Win32 window wakes its message loop
// per push; quillon-scan and the tests run the queue themselves.
// Push may be called from any thread; everything else only on the owner thread. A step that
// is still queued when the queue is cleared or destroyed never runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

#include "base/thread_annotations.h"

namespace quillon {

class StepQueue {
 public:
  // True when the queue was empty: a front that wakes its thread needs to do so only then.
  bool Push(std::function<void()> step) EXCLUDES(mutex_);
  // Runs the oldest step; false when there was none.
  bool RunOne() EXCLUDES(mutex_);
  // Runs steps until the queue is empty, those pushed meanwhile included.
  void RunAll() EXCLUDES(mutex_);
  // Waits up to timeout for a step to arrive, then runs all that are queued.
  void RunFor(std::chrono::milliseconds timeout) EXCLUDES(mutex_);
  void Clear() EXCLUDES(mutex_);
  std::size_t Size() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  CondVar ready_;
  std::deque<std::function<void()>> steps_ GUARDED_BY(mutex_);
};

}  // namespace quillon
