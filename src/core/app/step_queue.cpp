#include "app/step_queue.h"

namespace quillon {

bool StepQueue::Push(std::function<void()> step) {
  MutexLock lock(mutex_);
  const bool wasEmpty = steps_.empty();
  steps_.push_back(std::move(step));
  ready_.Signal();
  return wasEmpty;
}

bool StepQueue::RunOne() {
  std::function<void()> step;
  {
    MutexLock lock(mutex_);
    if (steps_.empty()) return false;
    step = std::move(steps_.front());
    steps_.pop_front();
  }
  step();  // outside the lock: a step may push more
  return true;
}

void StepQueue::RunAll() {
  while (RunOne()) {
  }
}

void StepQueue::RunFor(std::chrono::milliseconds timeout) {
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    while (steps_.empty())
      if (!ready_.WaitUntil(mutex_, deadline) && steps_.empty()) return;
  }
  RunAll();
}

void StepQueue::Clear() {
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(mutex_);
    dropped.swap(steps_);
  }
  // Destroyed outside the lock: a closure's captures may do work when they go.
}

std::size_t StepQueue::Size() const {
  MutexLock lock(mutex_);
  return steps_.size();
}

}  // namespace quillon
