#include "step_queue.h"

namespace quillon {

bool StepQueue::Push(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  const bool wasEmpty = steps_.empty();
  steps_.push_back(std::move(step));
  ready_.notify_one();
  return wasEmpty;
}

bool StepQueue::RunOne() {
  std::function<void()> step;
  {
    std::lock_guard lock(mutex_);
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
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return !steps_.empty(); })) return;
  }
  RunAll();
}

void StepQueue::Clear() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(steps_);
  }
  // Destroyed outside the lock: a closure's captures may do work when they go.
}

std::size_t StepQueue::Size() const {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

}  // namespace quillon
